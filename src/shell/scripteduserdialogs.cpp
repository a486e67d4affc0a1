/*
 * Answers every box of UserDialogs from a queue of scripted answers and keeps a record of each box
 * asked. The blocking boxes go through record(), which adds the box to m_asked, spins a nested
 * QEventLoop for the answer delay and then calls onAsk; only after that does takeQueued() pop the
 * answer. The "Later" boxes pop their answer at once but deliver it from a single-shot timer owned
 * by m_pending. Answers must be queued in the order the boxes will be asked, because a box takes
 * only a front answer of its own kind. clear() empties the queue and the records but keeps onAsk
 * and the delay.
 */
#include "shell/scripteduserdialogs.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {

// These are the words a failure message uses for each kind. A value not listed gives an empty
// string.
QString kindName(ScriptedUserDialogs::Kind kind) {
    switch (kind) {
        case ScriptedUserDialogs::Kind::YesNo:
            return QStringLiteral("Yes/No question");
        case ScriptedUserDialogs::Kind::Message:
            return QStringLiteral("message");
        case ScriptedUserDialogs::Kind::Error:
            return QStringLiteral("error");
        case ScriptedUserDialogs::Kind::OpenFile:
            return QStringLiteral("file-open dialog");
        case ScriptedUserDialogs::Kind::Folder:
            return QStringLiteral("folder dialog");
        case ScriptedUserDialogs::Kind::Text:
            return QStringLiteral("text box");
    }
    return QString();
}

}  // namespace

ScriptedUserDialogs::ScriptedUserDialogs(int answerDelayMs) : m_answerDelayMs(answerDelayMs) {}

void ScriptedUserDialogs::queueYesNo(bool yes) {
    // Only YesNo answers use the flag; their path stays empty.
    m_answers.push_back({Kind::YesNo, yes, {}});
}

void ScriptedUserDialogs::queueOpenFile(const QString& path) {
    // The path goes back to the caller unchanged, so an empty one reads as Cancel.
    m_answers.push_back({Kind::OpenFile, false, path});
}

void ScriptedUserDialogs::queueFolder(const QString& path) {
    m_answers.push_back({Kind::Folder, false, path});
}

void ScriptedUserDialogs::queueText(const QString& typed) {
    m_answers.push_back({Kind::Text, false, typed});
}

QStringList ScriptedUserDialogs::texts(Kind kind) const {
    QStringList result;
    for (const Asked& a : m_asked) {
        if (a.kind == kind) {
            result.append(a.text);
        }
    }
    return result;
}

QStringList ScriptedUserDialogs::texts() const {
    QStringList result;
    for (const Asked& a : m_asked) {
        result.append(a.text);
    }
    return result;
}

// Timers already set on m_pending still fire after this and still call their callbacks.
void ScriptedUserDialogs::clear() {
    m_answers.clear();
    m_asked.clear();
    m_failures.clear();
    m_withdrawn.clear();
}

void ScriptedUserDialogs::record(Kind kind, const QString& text) {
    m_asked.push_back({kind, text});
    // A modal box runs the event loop while it is open.
    QEventLoop loop;
    QTimer::singleShot(m_answerDelayMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (onAsk) {
        onAsk(m_asked.back());
    }
}

bool ScriptedUserDialogs::takeAnswer(Kind kind, const QString& text, Answer& answer) {
    // The box is recorded and its loop runs even when no answer is waiting, so a failed question
    // still appears in texts().
    record(kind, text);
    return takeQueued(kind, text, answer);
}

bool ScriptedUserDialogs::takeQueued(Kind kind, const QString& text, Answer& answer) {
    // Suppose the queue holds YesNo then Folder and chooseFolder is called. The front is YesNo, so
    // the failure "unexpected folder dialog: <start>" is added and nothing is popped. The YesNo
    // answer still waits for the next question.
    if (m_answers.empty() || m_answers.front().kind != kind) {
        m_failures.append(QStringLiteral("unexpected %1: %2").arg(kindName(kind), text));
        return false;
    }
    answer = m_answers.front();
    m_answers.pop_front();
    return true;
}

bool ScriptedUserDialogs::askYesNo(QWidget*, const QString& text) {
    Answer answer;
    // A failure gives No whatever was queued.
    return takeAnswer(Kind::YesNo, text, answer) && answer.yes;
}

void ScriptedUserDialogs::showMessage(QWidget*, const QString& text) {
    // Messages and errors take nothing from the queue, so an OK box never adds a failure.
    record(Kind::Message, text);
}

void ScriptedUserDialogs::showError(QWidget*, const QString& text) {
    record(Kind::Error, text);
}

QString ScriptedUserDialogs::chooseOpenFile(QWidget*, const QString& initialDir) {
    Answer answer;
    // When no matching answer is queued, the result is an empty string, the same as Cancel.
    return takeAnswer(Kind::OpenFile, initialDir, answer) ? answer.path : QString();
}

QString ScriptedUserDialogs::chooseFolder(QWidget*, const QString& start) {
    Answer answer;
    return takeAnswer(Kind::Folder, start, answer) ? answer.path : QString();
}

void ScriptedUserDialogs::askYesNoLater(QWidget*, const QString& text, QObject* standing,
                                        std::function<void(bool yes)> answered) {
    // The answer is taken now, when the question is asked, not when the timer fires. Queue order
    // therefore follows call order even if the callbacks come later.
    m_asked.push_back({Kind::YesNo, text});
    Answer answer;
    const bool yes = takeQueued(Kind::YesNo, text, answer) && answer.yes;
    const Asked asked = m_asked.back();
    // Both the timer and the destroyed handler share this flag, and whichever runs first clears
    // it. The callback therefore runs at most once, and a withdrawn question is never answered.
    // Its queued answer has already been used up.
    auto open = std::make_shared<bool>(true);
    // The timer's context is m_pending, so destroying this object drops every answer still to
    // come.
    QTimer::singleShot(m_answerDelayMs, &m_pending,
                       [this, open, asked, yes, answered = std::move(answered)] {
                           if (!*open) {
                               return;
                           }
                           *open = false;
                           if (onAsk) {
                               onAsk(asked);
                           }
                           answered(yes);
                       });
    if (standing != nullptr) {
        QObject::connect(standing, &QObject::destroyed, &m_pending, [this, open, text] {
            if (*open) {
                *open = false;  // the answer never comes
                m_withdrawn.append(text);
            }
        });
    }
}

void ScriptedUserDialogs::askTextLater(
    QWidget*, const QString& text, std::function<void(bool ok, const QString& typed)> answered) {
    m_asked.push_back({Kind::Text, text});
    Answer answer;
    // The callback's ok comes from typed being non-empty. A queued empty text and a missing answer
    // both therefore arrive as Cancel.
    const QString typed = takeQueued(Kind::Text, text, answer) ? answer.path : QString();
    const Asked asked = m_asked.back();
    QTimer::singleShot(m_answerDelayMs, &m_pending,
                       [this, asked, typed, answered = std::move(answered)] {
                           if (onAsk) {
                               onAsk(asked);
                           }
                           answered(!typed.isEmpty(), typed);
                       });
}

void ScriptedUserDialogs::showMessageLater(QWidget*, const QString& text,
                                           std::function<void()> closed) {
    m_asked.push_back({Kind::Message, text});
    const Asked asked = m_asked.back();
    QTimer::singleShot(m_answerDelayMs, &m_pending, [this, asked, closed = std::move(closed)] {
        if (onAsk) {
            onAsk(asked);
        }
        closed();
    });
}
