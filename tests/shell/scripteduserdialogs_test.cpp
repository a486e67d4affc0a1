/*
 * Tests for ScriptedUserDialogs, which answers dialog boxes from a queue of scripted answers and
 * records each box it is shown. The tests check that answers are consumed in order and matched by
 * dialog kind, and that a box with no matching answer gets No, Cancel or an empty string and logs
 * a failure. They also check that each box runs the event loop before answering, and that a
 * deferred question is withdrawn, unanswered, when the object it asks about is deleted, the same
 * as the real QtUserDialogs. Text boxes are checked to answer asynchronously.
 */
#include "shell/scripteduserdialogs.h"

#include <gtest/gtest.h>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <initializer_list>
#include <utility>
#include <vector>

#include "shell/qtuserdialogs.h"

namespace {

using Kind = ScriptedUserDialogs::Kind;

// Messages and errors take no queued answer but are still recorded. So texts() lists all six boxes
// in call order, and a file or folder box records its start directory, such as "/home".
TEST(ScriptedUserDialogsTest, AnswersInOrderAndRecordsEveryBox) {
    ScriptedUserDialogs dialogs;
    dialogs.queueYesNo(true);
    dialogs.queueOpenFile(QStringLiteral("/tmp/a.bin"));
    dialogs.queueYesNo(false);
    dialogs.queueFolder(QStringLiteral("/srv"));

    EXPECT_TRUE(dialogs.askYesNo(nullptr, QStringLiteral("q1")));
    dialogs.showMessage(nullptr, QStringLiteral("m"));
    EXPECT_EQ(dialogs.chooseOpenFile(nullptr, QStringLiteral("/home")),
              QStringLiteral("/tmp/a.bin"));
    EXPECT_FALSE(dialogs.askYesNo(nullptr, QStringLiteral("q2")));
    dialogs.showError(nullptr, QStringLiteral("e"));
    EXPECT_EQ(dialogs.chooseFolder(nullptr, QStringLiteral("/")), QStringLiteral("/srv"));

    EXPECT_EQ(dialogs.texts(),
              (QStringList{QStringLiteral("q1"), QStringLiteral("m"), QStringLiteral("/home"),
                           QStringLiteral("q2"), QStringLiteral("e"), QStringLiteral("/")}));
    EXPECT_EQ(dialogs.texts(Kind::Error), QStringList{QStringLiteral("e")});
    EXPECT_TRUE(dialogs.failures().isEmpty());
    // Zero means all four queued answers were consumed by the four boxes that need one.
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

TEST(ScriptedUserDialogsTest, AnUnexpectedQuestionFailsAndAnswersNoOrCancel) {
    ScriptedUserDialogs dialogs;
    dialogs.queueFolder(QStringLiteral("/srv"));
    // The next answer is for a folder dialog, so a question is unexpected and the folder
    // answer stays queued.
    EXPECT_FALSE(dialogs.askYesNo(nullptr, QStringLiteral("Continuar?")));
    // The open-file box is also unexpected, so it returns an empty string and adds the second
    // failure, while "/srv" stays queued for a folder box.
    EXPECT_EQ(dialogs.chooseOpenFile(nullptr, QStringLiteral("/home")), QString());
    EXPECT_EQ(dialogs.failures().size(), 2);
    EXPECT_TRUE(dialogs.failures()[0].contains(QStringLiteral("Continuar?")));
    EXPECT_EQ(dialogs.pendingAnswers(), 1);
}

TEST(ScriptedUserDialogsTest, EveryBoxRunsTheEventLoopBeforeItAnswers) {
    ScriptedUserDialogs dialogs(30);
    int ticks = 0;
    QTimer timer;
    // ticks becomes positive only if this 1 ms timer fires while showMessage is running, before
    // the onAsk hook is called.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    bool sawTickInHook = false;
    dialogs.onAsk = [&](const ScriptedUserDialogs::Asked& asked) {
        sawTickInHook = ticks > 0 && asked.text == QStringLiteral("m");
    };
    dialogs.showMessage(nullptr, QStringLiteral("m"));
    EXPECT_TRUE(sawTickInHook);
}

// A question about something that goes before it is answered closes unanswered: the real box
// as the scripted one.
TEST(ScriptedUserDialogsTest, AQuestionClosesUnansweredWhenWhatItAsksAboutGoes) {
    QtUserDialogs real;
    ScriptedUserDialogs scripted(50);
    scripted.queueYesNo(true);
    // Both implementations go through the same steps. The 10 ms wait lets the question open, and
    // deleting standing must then close it without calling the callback or leaving a QMessageBox
    // child under parent.
    for (UserDialogs* dialogs : std::initializer_list<UserDialogs*>{&real, &scripted}) {
        QWidget parent;
        auto* standing = new QObject;
        bool answered = false;
        dialogs->askYesNoLater(&parent, QStringLiteral("¿Seguro?"), standing,
                               [&](bool) { answered = true; });
        QTest::qWait(10);
        delete standing;
        QTest::qWait(100);
        EXPECT_FALSE(answered);
        EXPECT_TRUE(parent.findChildren<QMessageBox*>().isEmpty());
    }
    // The scripted side records the withdrawn question, and withdrawing is not counted as a
    // failure.
    EXPECT_EQ(scripted.withdrawn(), QStringList{QStringLiteral("¿Seguro?")});
    EXPECT_TRUE(scripted.failures().isEmpty());
}

// A text box answers later, from the event loop: with the text queued, or Cancel for an
// empty one or none (which is a failure).
TEST(ScriptedUserDialogsTest, TextBoxesAnswerLaterWithTheQueuedTextOrCancel) {
    ScriptedUserDialogs dialogs(1);
    dialogs.queueText(QStringLiteral("4321"));
    dialogs.queueText(QString());
    std::vector<std::pair<bool, QString>> answers;
    for (int i = 0; i < 3; ++i) {
        dialogs.askTextLater(nullptr, QStringLiteral("PIN"), [&](bool ok, const QString& typed) {
            answers.emplace_back(ok, typed);
        });
    }
    // No callback has run yet, because answers arrive only from the event loop.
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 3; }, 5000));
    EXPECT_EQ(answers[0], std::make_pair(true, QStringLiteral("4321")));
    // The queued empty text answers Cancel. The third box finds nothing queued, so it also gets
    // Cancel and causes the single failure.
    EXPECT_EQ(answers[1], std::make_pair(false, QString()));
    EXPECT_EQ(answers[2], std::make_pair(false, QString()));
    EXPECT_EQ(dialogs.texts(Kind::Text), QStringList(3, QStringLiteral("PIN")));
    EXPECT_EQ(dialogs.failures().size(), 1);
}

}  // namespace
