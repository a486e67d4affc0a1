/*
 * Builds and runs the main window. The constructor creates every control at a fixed position,
 * wires them to handlers and to the sending and receiving roles, then loads the settings in
 * FormCreate and starts listening. The destructor saves the settings in FormDestroy and deletes
 * the roles while the controls still exist. The announcement, the LocalSend discovery and the
 * chooser's LocalSend list hang on shared state: m_announcedPort (set only by a successful
 * listen), the Anunciar and VisibleLocalSend toggles, and m_localSendOpen. showLocalSendState must
 * run before UpdateAnnouncement, so that the latter reads a fresh m_localSendOpen.
 */
#include "shell/formruvo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>

#include <exception>
#include <utility>

#include "common/settingsstore.h"
#include "discovery/peerbrowser.h"
#include "discovery/serviceannouncer.h"
#include "engine/laneidentity.h"
#include "engine/pairingrequest.h"
#include "engine/receivefolder.h"
#include "engine/ttimer.h"
#include "localsend/discovery.h"
#include "localsend/server.h"
#include "shell/accessibility.h"
#include "shell/addresschooser.h"
#include "shell/apptitle.h"
#include "shell/backgroundtray.h"
#include "shell/offernotifier.h"
#include "shell/paintpacer.h"
#include "shell/placementkeeper.h"
#include "shell/progressstrip.h"
#include "shell/qtuserdialogs.h"
#include "shell/sendpagedrop.h"
#include "shell/tabicons.h"
#include "shell/tactivitybar.h"
#include "shell/tgroupbox.h"
#include "shell/thiscopy.h"
#include "shell/topendialog.h"
#include "shell/tpagecontrol.h"
#include "shell/tstatusbar.h"
#include "sound/tonedevice.h"
#include "sound/tuneplayer.h"
#include "widgets/folderedit.h"
#include "widgets/innerbutton.h"
#include "widgets/percentgauge.h"

// Points at the live window. The constructor sets it; the destructor clears it only if it still
// points at that same window.
TFormruvo* Formruvo = nullptr;

namespace {

// The client area in pixels; setFixedSize keeps the window from being resized.
constexpr int kClientWidth = 252;
constexpr int kClientHeight = 134;
const QPoint kDesignedPosition(182, 224);
const QRect kFrameGeometry(1, -5, 239, 84);  // each page's frame, inside its page
// Serves as both tooltip and accessible name. showLocalSendState adds a port problem on a second
// line of the tooltip.
const QString kVisibleLocalSend = QStringLiteral(
    "Visible para LocalSend: telefonos y otros equipos con LocalSend pueden enviar aqui");

// The window's font: a sans-serif face whose 11-pixel size (8 points at 96 dots per inch)
// has a 13-pixel line and is narrow enough for the labels and status texts of the layout.
QFont windowFont() {
    QFont font;
    font.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    return font;
}

// Sets the object name and returns the same widget, so each control is created and named in one
// expression.
template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

TFormruvo::TFormruvo(const FormOptions& options, QWidget* parent)
    : QWidget(parent), m_options(options), m_dialogs(options.dialogs), m_tones(options.tones) {
    // With no dialogs or tone device in the options, the window makes its own and owns them. The
    // raw pointers then point into those unique_ptrs, which live as long as the window.
    if (!m_dialogs) {
        m_ownDialogs = std::make_unique<QtUserDialogs>();
        m_dialogs = m_ownDialogs.get();
    }
    if (!m_tones) {
        m_ownTones = probeToneDevice();
        m_tones = m_ownTones.get();
    }
    // Must come after the tone device is chosen above, since it is built from *m_tones.
    m_tunes = std::make_unique<TunePlayer>(*m_tones);
    Formruvo = this;
    installAccessibility();
    // Controls come first, then the handlers that connect to them. FormCreate later fills the
    // controls from the settings, and those fills run the connected handlers.
    createControls();
    bindHandlers();
    // A transfer changes the progress strip with every block; the window paints it at a
    // steady pace instead.
    new PaintPacer(this);

    const QString configDir =
        m_options.configDir.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            : m_options.configDir;
    // The placement file sits in the same Ruvo folder as the settings, under the options' folder
    // or the user's configuration folder.
    Placement1 =
        named(new TPlacementKeeper(this, configDir + QStringLiteral("/Ruvo/ruvo.INI"), m_dialogs),
              "Placement1");

    // FormCreate runs before the event loop, outside the application's own catch.
    try {
        // A failure here is shown in a message box; the window is still built and shown.
        FormCreate();
    } catch (const std::exception& e) {
        m_dialogs->showError(this, QString::fromUtf8(e.what()));
    }
}

TFormruvo::~TFormruvo() {
    // The placement keeper hears first, before the settings are saved and the controls go.
    Placement1->OwnerDestroying();
    try {
        FormDestroy();
    } catch (const std::exception& e) {
        m_dialogs->showError(this, QString::fromUtf8(e.what()));
    }
    // The roles go first, while every control their last events could touch exists.
    delete m_sending;
    m_sending = nullptr;
    delete m_receiving;
    m_receiving = nullptr;
    // The global may already point at a newer window; only this window's own entry is cleared.
    if (Formruvo == this) {
        Formruvo = nullptr;
    }
}

void TFormruvo::createControls() {
    setObjectName(QStringLiteral("Formruvo"));
    // Sets Fusion as the style of the whole application, not just this window, unless it already
    // is.
    if (QApplication::style()->name() != QLatin1String("fusion")) {
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    setWindowTitle(appTitle());
    setWindowIcon(programIcon());
    // Single border, system menu and minimize button; no maximize, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    move(kDesignedPosition);
    const QFont font = windowFont();
    setFont(font);
    QFont bold = font;
    bold.setBold(true);

    // Labels are bold unless asked otherwise and take the size of their text.
    auto label = [&](QWidget* parent, const char* name, const QString& text, int x, int y,
                     bool isBold = true) {
        QLabel* l = named(new QLabel(text, parent), name);
        if (isBold) {
            l->setFont(bold);
        }
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    auto edit = [&](QWidget* parent, const char* name, const QRect& geometry, bool readOnly) {
        QLineEdit* e = named(new QLineEdit(parent), name);
        e->setGeometry(geometry);
        if (readOnly) {
            e->setReadOnly(true);
            // ClickFocus keeps read-only fields out of the Tab chain while their text can still be
            // selected with the mouse.
            e->setFocusPolicy(Qt::ClickFocus);  // no Tab stop; text can still be selected
        }
        return e;
    };
    auto button = [&](QWidget* parent, const char* name, const QString& text, const QRect& g,
                      bool enabled) {
        // Every button is made auto-default, so Enter on a focused one presses it.
        QPushButton* b = named(new QPushButton(text, parent), name);
        b->setGeometry(g);
        b->setEnabled(enabled);
        b->setAutoDefault(true);  // Enter on a focused button clicks it
        return b;
    };

    Paginas = named(new TPageControl(this), "Paginas");
    Paginas->setGeometry(2, 2, 249, 111);
    TabSheet4 = named(new QWidget, "TabSheet4");
    TabSheet5 = named(new QWidget, "TabSheet5");
    TabSheet6 = named(new QWidget, "TabSheet6");
    Paginas->addTab(TabSheet4, sendTabIcon(), QStringLiteral("Enviar"));
    Paginas->addTab(TabSheet5, receiveTabIcon(), QStringLiteral("Recibir"));
    Paginas->addTab(TabSheet6, settingsTabIcon(), QStringLiteral("Configurar"));
    GroupBox4 = named(new TGroupBox(TabSheet4), "GroupBox4");
    GroupBox5 = named(new TGroupBox(TabSheet5), "GroupBox5");
    GroupBox6 = named(new TGroupBox(TabSheet6), "GroupBox6");
    for (TGroupBox* g : {GroupBox4, GroupBox5, GroupBox6}) {
        g->setGeometry(kFrameGeometry);
    }

    // "Enviar".
    Label16 = label(GroupBox4, "Label16", QStringLiteral("Archivo"), 5, 12);
    // The file field is read-only: files come only from Examinar or a drop on the page.
    FicheroEnviado = edit(GroupBox4, "FicheroEnviado", QRect(62, 10, 107, 21), true);
    Examinar =
        button(GroupBox4, "Examinar", QStringLiteral("Examinar"), QRect(175, 11, 60, 21), true);
    Label15 = label(GroupBox4, "Label15", QStringLiteral("Tamaño"), 5, 37);
    Megasenviados = edit(GroupBox4, "Megasenviados", QRect(62, 33, 85, 21), true);
    // TamanoEnviado shares the place of Megasenviados and starts hidden.
    TamanoEnviado = edit(GroupBox4, "TamanoEnviado", QRect(62, 33, 76, 21), true);
    TamanoEnviado->hide();
    Label13 = label(GroupBox4, "Label13", QStringLiteral("Mb"), 150, 37);
    PausarEnvio =
        button(GroupBox4, "PausarEnvio", QStringLiteral("Pausa"), QRect(175, 35, 60, 21), false);
    Label14 = label(GroupBox4, "Label14", QStringLiteral("Direccion"), 5, 63);
    // The only editable field of the send page; the AddressChooser attaches its arrow and
    // completer to it.
    DireccionEnviada = edit(GroupBox4, "DireccionEnviada", QRect(62, 58, 107, 21), false);
    Enviar = button(GroupBox4, "Enviar", QStringLiteral("Enviar"), QRect(175, 59, 60, 21), false);

    // "Recibir".
    Label20 = label(GroupBox5, "Label20", QStringLiteral("Archivo"), 5, 12);
    FicheroRecibido = edit(GroupBox5, "FicheroRecibido", QRect(62, 10, 107, 21), true);
    Recibir =
        button(GroupBox5, "Recibir", QStringLiteral("Recibir"), QRect(175, 11, 60, 21), false);
    Label19 = label(GroupBox5, "Label19", QStringLiteral("Tamaño"), 5, 37);
    MegasRecibidos = edit(GroupBox5, "MegasRecibidos", QRect(62, 33, 85, 21), true);
    // As on the send page, the hidden size field shares its place with MegasRecibidos.
    TamanoRecibido = edit(GroupBox5, "TamanoRecibido", QRect(62, 33, 76, 21), true);
    TamanoRecibido->hide();
    Label18 = label(GroupBox5, "Label18", QStringLiteral("Mb"), 150, 37);
    PausarRecepcion = button(GroupBox5, "PausarRecepcion", QStringLiteral("Pausa"),
                             QRect(175, 35, 60, 21), false);
    Label17 = label(GroupBox5, "Label17", QStringLiteral("Direccion"), 5, 63);
    // Read-only: it shows who is sending, and m_senderMark below marks it.
    DireccionRecibida = edit(GroupBox5, "DireccionRecibida", QRect(62, 58, 107, 21), true);
    CancelarRecepcion = button(GroupBox5, "CancelarRecepcion", QStringLiteral("Cancelar"),
                               QRect(175, 59, 60, 21), false);
    // Whether a lane offer's sender is trusted, at the field's end; a classic offer shows
    // none.
    m_senderMark = new QAction(DireccionRecibida);
    DireccionRecibida->addAction(m_senderMark, QLineEdit::TrailingPosition);
    // Hidden at start, since no offer has arrived yet.
    m_senderMark->setVisible(false);

    // "Configurar".
    Label21 = label(GroupBox6, "Label21", QStringLiteral("Guadar Archivos en:"), 6, 10, false);
    // GuardarEnChange keeps its text ending in "/".
    GuardarEn = named(new TFolderEdit(GroupBox6), "GuardarEn");
    // Shorter by LocalSend's button at the row's end: the other rows have no room left.
    GuardarEn->setGeometry(8, 24, 206, 20);
    Notificar =
        named(new QCheckBox(QStringLiteral("Notificar con sonidos"), GroupBox6), "Notificar");
    Notificar->setGeometry(8, 52, 121, 17);
    Anunciar = named(new QCheckBox(QStringLiteral("Visible en la red"), GroupBox6), "Anunciar");
    Anunciar->setGeometry(132, 52, 103, 17);
    // Anunciar, ViaRapida and VisibleLocalSend start on before the settings are read, so a missing
    // setting leaves them on.
    Anunciar->setChecked(true);
    ViaRapida = named(new QCheckBox(QStringLiteral("Via rapida"), GroupBox6), "ViaRapida");
    ViaRapida->setGeometry(166, 6, 69, 17);
    ViaRapida->setChecked(true);
    // Between the folder's caption and "Via rapida", where a caption would not fit.
    Bandeja = named(new QCheckBox(GroupBox6), "Bandeja");
    Bandeja->setIcon(programIcon());
    Bandeja->setIconSize(QSize(12, 12));
    // With no caption, its accessible name and description below are set explicitly.
    Bandeja->setGeometry(108, 6, 40, 17);
    Bandeja->setToolTip(QStringLiteral(
        "Icono en la bandeja del sistema: al cerrar la ventana se sigue recibiendo"));
    Bandeja->setAccessibleName(QStringLiteral("Recibir con la ventana cerrada"));
    Bandeja->setAccessibleDescription(Bandeja->toolTip());
    // Left enabled here; ViaRapidaChange ties it to the lane box.
    AceptarConfianza = named(new QToolButton(GroupBox6), "AceptarConfianza");
    AceptarConfianza->setCheckable(true);
    AceptarConfianza->setIcon(trustedToggleIcon());
    AceptarConfianza->setIconSize(QSize(12, 12));
    AceptarConfianza->setGeometry(149, 6, 16, 17);
    AceptarConfianza->setFocusPolicy(Qt::StrongFocus);
    AceptarConfianza->setToolTip(
        QStringLiteral("Aceptar sin preguntar lo que envien equipos de confianza"));
    AceptarConfianza->setAccessibleName(AceptarConfianza->toolTip());
    VisibleLocalSend = named(new QToolButton(GroupBox6), "VisibleLocalSend");
    VisibleLocalSend->setCheckable(true);
    VisibleLocalSend->setChecked(true);
    VisibleLocalSend->setIcon(localSendToggleIcon());
    VisibleLocalSend->setIconSize(QSize(12, 12));
    // Sits at the end of GuardarEn's row, which is why the folder field is shortened above.
    VisibleLocalSend->setGeometry(217, 26, 16, 17);
    VisibleLocalSend->setFocusPolicy(Qt::StrongFocus);
    VisibleLocalSend->setToolTip(kVisibleLocalSend);
    VisibleLocalSend->setAccessibleName(kVisibleLocalSend);

    // Names for assistive technology: each field is named by its caption.
    for (auto [field, caption] : {std::pair<QWidget*, QLabel*>{FicheroEnviado, Label16},
                                  {Megasenviados, Label15},
                                  {DireccionEnviada, Label14},
                                  {FicheroRecibido, Label20},
                                  {MegasRecibidos, Label19},
                                  {DireccionRecibida, Label17},
                                  {GuardarEn, Label21}}) {
        // Each field takes its caption's text, e.g. DireccionEnviada is read as "Direccion".
        field->setAccessibleName(caption->text());
    }
    TabSheet4->setAccessibleName(QStringLiteral("Enviar"));
    TabSheet5->setAccessibleName(QStringLiteral("Recibir"));
    TabSheet6->setAccessibleName(QStringLiteral("Configurar"));
    GuardarEn->Button()->setAccessibleName(QStringLiteral("Elegir carpeta"));

    // Tab order inside the pages; disabled and hidden controls are skipped.
    setTabOrder(Examinar, DireccionEnviada);
    setTabOrder(DireccionEnviada, Enviar);
    setTabOrder(Enviar, PausarEnvio);
    setTabOrder(PausarEnvio, Recibir);
    setTabOrder(Recibir, CancelarRecepcion);
    setTabOrder(CancelarRecepcion, PausarRecepcion);
    setTabOrder(PausarRecepcion, GuardarEn);
    setTabOrder(GuardarEn, Notificar);
    setTabOrder(Notificar, Anunciar);
    setTabOrder(Anunciar, VisibleLocalSend);
    setTabOrder(VisibleLocalSend, ViaRapida);
    setTabOrder(ViaRapida, Bandeja);
    setTabOrder(Bandeja, AceptarConfianza);
    // The window opens on "Enviar".
    Paginas->setCurrentIndex(0);

    // Bottom strip.
    BarraEstado = named(new TStatusBar(this), "BarraEstado");
    // Spans the full width below the pages; Panel1 overlaps its right part.
    BarraEstado->setGeometry(0, 114, kClientWidth, 20);
    Panel1 = named(new QFrame(this), "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(87, 116, 164, 18);
    // Raised above the status bar it covers, and hidden at start.
    Panel1->raise();
    Panel1->hide();
    Progreso = named(new TPercentGauge(Panel1), "Progreso");
    Progreso->setGeometry(0, 1, 83, 16);
    // Navy is the classic colour; MarkLane switches it to green for the lane and back.
    Progreso->SetForeColor(QColor(0, 0, 128));
    Progreso->setAccessibleName(QStringLiteral("Progreso"));
    Frecuencia = named(new QLabel(Panel1), "Frecuencia");
    Frecuencia->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Frecuencia->setGeometry(84, 2, 138 - 84, 14);  // the right edge stays at 138
    // Of fixed size, so that a new rate text (nearly every block) does not ask the strip
    // for a new layout through a posted event each time.
    Frecuencia->setFixedSize(Frecuencia->size());
    Avance = named(new TActivityBar(Panel1), "Avance");
    Avance->setOrientation(Qt::Vertical);
    Avance->setRange(0, 100);
    Avance->setValue(0);
    Avance->setTextVisible(false);
    Avance->setGeometry(144, 0, 20, 18);
    // ProgressStrip drives the rate label, the gauge and the activity bar together.
    m_progressStrip = new ProgressStrip(Frecuencia, Progreso, Avance, this);

    // Non-visual parts.
    m_receiving = new ReceivingService(m_options.listenPort, this);
    // The receiving role is made first because the sending session is given it.
    m_sending = new SendingSession(m_options.connectPort, m_receiving, this);
    if (m_options.lane || m_options.localSend) {
        // The lane's identity lives beside the settings; LocalSend presents it too. Without
        // a usable one the lane stays closed, LocalSend speaks plain HTTP only and the
        // classic port works as before; the file is left for the user.
        const QString folder = m_options.configDir.isEmpty()
                                   ? Identity::defaultFolder()
                                   : m_options.configDir + QStringLiteral("/Ruvo");
        QString error;
        // load() may return nothing and fill `error`; the window only warns and carries on without
        // the identity.
        m_laneIdentity = LaneIdentity::load(folder, &error, ServiceAnnouncer::defaultName());
        if (!m_laneIdentity) {
            qWarning("%s", qPrintable(error));
        }
        // Passed even when empty, so both roles know there is no identity.
        m_receiving->setLaneIdentity(m_laneIdentity);
        // Presented to LocalSend devices sent to too; the lane is tried only while enabled.
        m_sending->setLaneIdentity(m_laneIdentity);
    }
    // LocalSend devices know this copy by the name it announces.
    m_receiving->setLocalSendDevice(ServiceAnnouncer::defaultName(), QStringLiteral("desktop"));
    // Pairing needs both the lane option and a loaded identity. Otherwise m_pairing stays null,
    // and bindRoles checks for that.
    if (m_options.lane) {
        if (m_laneIdentity) {
            // The window can ask its user to compare a code.
            m_receiving->setPairingAllowed(true);
            m_pairing = new PairingRequest(m_options.connectPort, m_laneIdentity, this);
        }
    }
    if (m_options.discovery) {
        // Without discovery, m_browser stays null and the chooser offers only recent addresses.
        m_browser = new PeerBrowser(this);
    }
    Direcciones = new AddressChooser(DireccionEnviada, m_browser, this);
    if (m_laneIdentity) {
        // Captures m_laneIdentity by value, so the check never reads the window's member. Without
        // an identity no trust check is set and nobody is marked.
        Direcciones->setTrust([identity = m_laneIdentity](const QString& fingerprint) {
            return identity->trusts(fingerprint);
        });
    }
    Conectando = named(new TTimer(150, this), "Conectando");
    OpenDialog1 = named(new TOpenDialog(this, m_dialogs), "OpenDialog1");
    Pausado = named(new TTimer(350, this), "Pausado");
    Parpadeo = named(new TTimer(350, this), "Parpadeo");
    // Created last; BandejaChange turns it on when the setting asks for it.
    m_tray = new BackgroundTray(this);
}

void TFormruvo::bindHandlers() {
    // A change in either the file field or the address field runs the same handler, since a send
    // needs both.
    connect(FicheroEnviado, &QLineEdit::textChanged, this, &TFormruvo::DireccionenviadaChange);
    connect(DireccionEnviada, &QLineEdit::textChanged, this, &TFormruvo::DireccionenviadaChange);
    // eventFilter takes Alt+Down and hands other keys in this field to DireccionenviadaKeyDown.
    DireccionEnviada->installEventFilter(this);
    connect(Anunciar, &QCheckBox::toggled, this, &TFormruvo::UpdateAnnouncement);
    connect(ViaRapida, &QCheckBox::toggled, this, &TFormruvo::ViaRapidaChange);
    connect(VisibleLocalSend, &QToolButton::toggled, this, &TFormruvo::VisibleLocalSendChange);
    connect(Bandeja, &QCheckBox::toggled, this, &TFormruvo::BandejaChange);
    connect(m_tray, &BackgroundTray::quitRequested, this, &TFormruvo::Quit);
    // eventFilter refreshes the status bar's tooltip just before it shows.
    BarraEstado->installEventFilter(this);
    connect(Examinar, &QPushButton::clicked, this, &TFormruvo::ExaminarClick);
    connect(Enviar, &QPushButton::clicked, this, &TFormruvo::EnviarClick);
    connect(PausarEnvio, &QPushButton::clicked, this, &TFormruvo::PausarEnvioClick);
    connect(Recibir, &QPushButton::clicked, this, &TFormruvo::RecibirClick);
    connect(PausarRecepcion, &QPushButton::clicked, this, &TFormruvo::PausarRecepcionClick);
    connect(CancelarRecepcion, &QPushButton::clicked, this, &TFormruvo::CancelarRecepcionClick);
    connect(GuardarEn, &QLineEdit::textChanged, this, &TFormruvo::GuardarEnChange);
    // Choosing a folder goes through m_dialogs, so a window made with its own UserDialogs answers
    // this too.
    GuardarEn->setFolderChooser([this](QWidget* parent, const QString& start) {
        return m_dialogs->chooseFolder(parent, start);
    });
    connect(Paginas, &QTabWidget::currentChanged, this, &TFormruvo::PaginasChange);
    // Drops on the send page count only while Examinar is enabled. A drop clears panel 1 and then
    // chooses the files; the third function writes the given text in panel 1.
    new SendPageDrop(TabSheet4,
                     {[this] { return Examinar->isEnabled(); },
                      [this](const QStringList& paths) {
                          BarraEstado->SetPanelText(1, QString());
                          ChooseFilesToSend(paths);
                      },
                      [this](const QString& text) { BarraEstado->SetPanelText(1, text); }});

    connect(Pausado, &QTimer::timeout, this, &TFormruvo::PausadoTimer);
    connect(Parpadeo, &QTimer::timeout, this, &TFormruvo::ParpadeoTimer);
    connect(Conectando, &QTimer::timeout, this, &TFormruvo::ConectandoTimer);
    // Last, once every control and the pairing request exist.
    bindRoles();
}

void TFormruvo::bindRoles() {
    SendingSession* s = m_sending;
    connect(s, &SendingSession::connected, this, &TFormruvo::ClienteConnect);
    connect(s, &SendingSession::blockRequested, this, &TFormruvo::ClienteBlockRequested);
    connect(s, &SendingSession::progress, this, &TFormruvo::ShowTransferProgress);
    connect(s, &SendingSession::pausedForUser, this, &TFormruvo::ShowPausedForUser);
    connect(s, &SendingSession::peerPaused, this, &TFormruvo::ClientePaused);
    connect(s, &SendingSession::sendingEnded, this, &TFormruvo::ClienteDisconnect);
    connect(s, &SendingSession::activity, this, &TFormruvo::StepActivityBar);

    connect(Direcciones, &AddressChooser::pairRequested, this,
            [this](const QString& address) { EmparejarClick(address); });
    if (m_pairing != nullptr) {
        // A QPointer, so an answer given after that PairingRequest is gone does nothing.
        const QPointer<PairingRequest> pairing(m_pairing);
        connect(m_pairing, &PairingRequest::codeReady, this, [this, pairing](const QString& code) {
            PairingCodeShown(
                code,
                [pairing](bool yes) {
                    if (pairing) {
                        pairing->confirm(yes);  // ignored once that pairing is over
                    }
                },
                m_askingPairingQuestion);
        });
        connect(m_pairing, &PairingRequest::ended, this,
                [this](PairingOutcome outcome, const QString& peer) {
                    PairingEnded(outcome, peer, m_askingPairingQuestion);
                });
    }

    ReceivingService* r = m_receiving;
    connect(r, &ReceivingService::listenFailed, this, [this] {
        BarraEstado->SetPanelText(1, QStringLiteral("[Recibir] No Disponible"));
        // With no classic port, the whole Recibir tab is hidden.
        Paginas->setTabVisible(1, false);
    });
    connect(r, &ReceivingService::peerConnected, this, &TFormruvo::ServidorClientConnect);
    connect(r, &ReceivingService::busyPeerDismissed, this,
            [this] { BarraEstado->SetPanelText(1, QStringLiteral("Ocupado")); });
    connect(r, &ReceivingService::offerArrived, this, &TFormruvo::ServidorOffer);
    connect(r, &ReceivingService::questionAsked, this, &TFormruvo::ServidorQuestion);
    // Another file of the offered name stays: the name field shows where this one goes.
    connect(r, &ReceivingService::savedUnderOtherName, this,
            [this](const QString& path) { FicheroRecibido->setText(QFileInfo(path).fileName()); });
    connect(r, &ReceivingService::receptionStarted, this,
            [this] { PausarRecepcion->setEnabled(true); });
    connect(r, &ReceivingService::blockArrived, this, &TFormruvo::ServidorBlockArrived);
    connect(r, &ReceivingService::progress, this, &TFormruvo::ShowTransferProgress);
    connect(r, &ReceivingService::peerPaused, this, &TFormruvo::ServidorPeerPaused);
    connect(r, &ReceivingService::peerResumed, this, &TFormruvo::ServidorPeerResumed);
    connect(r, &ReceivingService::pausedForUser, this, &TFormruvo::ShowPausedForUser);
    connect(r, &ReceivingService::diskFull, this, &TFormruvo::ServidorDiskFull);
    connect(r, &ReceivingService::receptionEnded, this, &TFormruvo::ServidorClientDisconnect);
    connect(r, &ReceivingService::pairingCodeShown, this,
            [this](quint64 serial, const QString& code) {
                // The answer may come after the window is gone; the QPointer turns it into nothing
                // then.
                const QPointer<TFormruvo> self(this);
                PairingCodeShown(
                    code,
                    [self, serial](bool yes) {
                        if (self) {
                            self->m_receiving->answerPairing(serial, yes);
                        }
                    },
                    m_askedPairingQuestion);
            });
    connect(r, &ReceivingService::pairingEnded, this,
            [this](PairingOutcome outcome, const QString& peer) {
                // Pairing ends the connection, so the first panel shows it disconnected.
                BarraEstado->SetPanelText(0, QStringLiteral("Desconectado."));
                PairingEnded(outcome, peer, m_askedPairingQuestion);
            });

    // An empty bus name uses the session bus. Any other name connects to that bus under the name
    // "ruvo-notifications".
    m_notifier =
        new OfferNotifier(m_options.notificationBus.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(m_options.notificationBus,
                                                              QStringLiteral("ruvo-notifications")),
                          this);
    connect(m_notifier, &OfferNotifier::receiveRequested, this,
            &TFormruvo::RecibirFromNotification);
    connect(r, &ReceivingService::activity, this, &TFormruvo::StepActivityBar);
}

void TFormruvo::FormCreate() {
    {
        // Scoped, so the store is released before StartListening runs.
        const SettingsStore settings(m_options.configDir);
        if (settings.isOpen()) {
            const QString folder = settings.readString(QStringLiteral("guardaren"));
            // Either way GuardarEnChange runs and adds the final "/".
            GuardarEn->setText(folder.isEmpty() ? withFinalSlash(desktopFolder()) : folder);
            // Only "1" turns sounds on; any other value, or none, leaves them off.
            if (settings.readString(QStringLiteral("notificar")) == QLatin1String("1")) {
                Notificar->setChecked(true);
            }
            // Visible unless the user said otherwise.
            Anunciar->setChecked(settings.readString(QStringLiteral("anunciar")) !=
                                 QLatin1String("0"));
            // Any handler that these setChecked calls ran found m_announcedPort still 0, so
            // UpdateAnnouncement made no announcement yet.
            Direcciones->setRecent(settings.readString(QStringLiteral("recientes")));
            // Any value but "0", including a missing one, keeps the lane on.
            ViaRapida->setChecked(settings.readString(QStringLiteral("viarapida")) !=
                                  QLatin1String("0"));
            // Off unless the user asked for it: a close ends the program.
            Bandeja->setChecked(settings.readString(QStringLiteral("bandeja")) ==
                                QLatin1String("1"));
            // Off unless the user asked for it: an offer is a question by default.
            AceptarConfianza->setChecked(settings.readString(QStringLiteral("aceptarconfianza")) ==
                                         QLatin1String("1"));
            // Visible to LocalSend unless the user said otherwise.
            VisibleLocalSend->setChecked(settings.readString(QStringLiteral("localsend")) !=
                                         QLatin1String("0"));
        }
    }
    OpenDialog1->InitialDir = desktopFolder();
    BarraEstado->SetPanelText(0, QStringLiteral("Desconectado."));
    // Listening starts only after the toggles are read, so the lane and LocalSend follow the saved
    // choices.
    StartListening();
}

void TFormruvo::FormDestroy() {
    // If the store cannot be opened, nothing is saved and nothing is shown.
    SettingsStore settings(m_options.configDir);
    if (!settings.isOpen()) {
        return;
    }
    // Each toggle is written as "1" or "0", the values FormCreate reads back.
    settings.writeString(QStringLiteral("guardaren"), GuardarEn->text());
    settings.writeString(QStringLiteral("notificar"),
                         Notificar->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    settings.writeString(QStringLiteral("anunciar"),
                         Anunciar->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    settings.writeString(QStringLiteral("recientes"), Direcciones->recentSetting());
    settings.writeString(QStringLiteral("viarapida"),
                         ViaRapida->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    settings.writeString(QStringLiteral("bandeja"),
                         Bandeja->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    settings.writeString(QStringLiteral("aceptarconfianza"),
                         AceptarConfianza->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    settings.writeString(QStringLiteral("localsend"),
                         VisibleLocalSend->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void TFormruvo::GuardarEnChange() {
    const QString text = GuardarEn->text();
    // "/home/x" becomes "/home/x/"; the second run sees the slash and stops. An empty text stays
    // empty.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('/'))) {
        GuardarEn->setText(text + QLatin1Char('/'));  // runs GuardarEnChange once more
    }
}

void TFormruvo::PaginasChange() {
    // Opening the Recibir page clears that tab's highlight.
    if (Paginas->currentIndex() == 1) {
        SetRecibirHighlight(false);
    }
}

void TFormruvo::MarkLane(bool lane) {
    Progreso->SetForeColor(lane ? QColor(0, 112, 0) : QColor(0, 0, 128));
    const QString mark = lane ? QStringLiteral("Via rapida") : QString();
    Progreso->setToolTip(mark);
    Progreso->setAccessibleDescription(mark);
    // A lane transfer also widens the progress strip; a classic one narrows it again.
    m_progressStrip->SetWide(lane);
}

void TFormruvo::ViaRapidaChange() {
    // Without the lane option the box alone turns nothing on, though AceptarConfianza still
    // follows it.
    const bool on = m_options.lane && ViaRapida->isChecked();
    m_sending->setLaneEnabled(on);
    m_receiving->setLaneEnabled(on);
    // Only the lane can tell a trusted sender.
    AceptarConfianza->setEnabled(ViaRapida->isChecked());
    // The announcement says whether the lane is on.
    m_announcer.reset();
    UpdateAnnouncement();
}

void TFormruvo::VisibleLocalSendChange() {
    const bool on = m_options.localSend && VisibleLocalSend->isChecked();
    // Switched off while a LocalSend device is served, the role lets it go without a word:
    // the page ends it as a cancel, instead of showing an offer nobody can answer.
    localsend::Server* server = m_receiving->localSendServer();
    // Worked out before setLocalSendEnabled, because it must see the session as it was before the
    // switch.
    const bool dropping = !on && server != nullptr && m_receiving->isServing() &&
                          server->receiver().session() != nullptr;
    m_receiving->setLocalSendEnabled(on, m_options.localSendPort);
    if (dropping) {
        // The page ends the reception as cancelled, and is told whether the classic port still
        // listens.
        ServidorClientDisconnect(Outcome::Cancelled, m_receiving->isListening());
    }
    // `true` lets a port problem show in the status bar as well.
    showLocalSendState(true);
    UpdateAnnouncement();
}

void TFormruvo::showLocalSendState(bool say) {
    const bool wanted = m_options.localSend && VisibleLocalSend->isChecked();
    // Open only when wanted and the server really listens.
    m_localSendOpen = wanted && m_receiving->localSendListening();
    QString problem;
    // A problem is reported only while the classic port listens; otherwise LocalSend is simply
    // off.
    if (wanted && !m_localSendOpen && m_receiving->isListening()) {
        // Another program (LocalSend itself, another copy) may hold the port: everything
        // else goes on without it.
        const localsend::Server* server = m_receiving->localSendServer();
        const bool inUse =
            server != nullptr && server->serverError() == QAbstractSocket::AddressInUseError;
        problem =
            QStringLiteral("LocalSend apagado: el puerto %1 %2.")
                .arg(m_options.localSendPort)
                .arg(inUse ? QStringLiteral("esta en uso") : QStringLiteral("no se puede abrir"));
        if (say) {
            BarraEstado->SetPanelText(1, inUse ? QStringLiteral("LocalSend: puerto en uso")
                                               : QStringLiteral("LocalSend: sin puerto"));
        }
    }
    // The tooltip is the base text and, on a second line, the problem, e.g. "LocalSend apagado: el
    // puerto <n> esta en uso.".
    VisibleLocalSend->setToolTip(problem.isEmpty() ? kVisibleLocalSend
                                                   : kVisibleLocalSend + u'\n' + problem);
    // Empty when there is no problem, so a screen reader reads nothing extra.
    VisibleLocalSend->setAccessibleDescription(problem);
}

bool TFormruvo::StartListening() {
    // Both roles take the same lane setting, which needs both the option and the box.
    m_receiving->setLaneEnabled(m_options.lane && ViaRapida->isChecked());
    m_sending->setLaneEnabled(m_options.lane && ViaRapida->isChecked());
    m_receiving->setLocalSendEnabled(m_options.localSend && VisibleLocalSend->isChecked(),
                                     m_options.localSendPort);
    const bool listening = m_receiving->startListening();
    if (listening) {
        // Only a successful start records the port. Otherwise m_announcedPort keeps its value, 0
        // at first, and no announcement goes out.
        m_announcedPort = m_receiving->listeningPort();
    }
    // A port problem reaches the status bar only after a successful start.
    showLocalSendState(listening);
    UpdateAnnouncement();
    UpdateThisCopyText();
    return listening;
}

void TFormruvo::UpdateThisCopyText() {
    // Before any successful listen, the configured port is shown.
    const quint16 port = m_announcedPort != 0 ? m_announcedPort : m_options.listenPort;
    const QString text = thisCopyText(ServiceAnnouncer::defaultName(), localAddresses(), port);
    BarraEstado->setToolTip(text);
    BarraEstado->setAccessibleDescription(text);
    m_tray->setToolTip(appTitle() + QLatin1Char('\n') + text);
}

void TFormruvo::BandejaChange() {
    m_tray->setOn(Bandeja->isChecked());
}

void TFormruvo::Quit() {
    // m_quitting makes closeEvent close for real even when the tray keeps the program running; it
    // is reset in case the close was refused.
    m_quitting = true;
    close();
    m_quitting = false;
}

// The announcement follows the port opened at start: while a send stops listening for a
// moment it stays, so that the copy does not flicker in others' lists. So does LocalSend's
// discovery, which also lists the LocalSend devices found.
void TFormruvo::UpdateAnnouncement() {
    // Needs the discovery option, the Anunciar box and a port that opened at start. With discovery
    // on and Anunciar off, both the announcer and the LocalSend discovery go.
    const bool wanted = m_options.discovery && Anunciar->isChecked() && m_announcedPort != 0;
    if (!wanted) {
        m_announcer.reset();
    } else if (!m_announcer) {
        m_announcer = std::make_unique<ServiceAnnouncer>(
            ServiceAnnouncer::defaultName(), m_announcedPort,
            ServiceAnnouncer::txtRecord(
                m_receiving->laneListening(),
                m_laneIdentity ? m_laneIdentity->identity().fingerprint() : QString()));
    }
    // LocalSend discovery needs the announcement and an open LocalSend port.
    if (!wanted || !m_localSendOpen) {
        if (m_localSendDiscovery) {
            // The chooser lets go first, so it never lists from a discovery being destroyed.
            Direcciones->setLocalSendDiscovery(nullptr);
            m_localSendDiscovery.reset();
        }
    } else if (!m_localSendDiscovery) {
        // LocalSend devices answer the announcement by registering with this copy's server.
        // Without the multicast port only those that register are found.
        localsend::Receiver& receiver = m_receiving->localSendServer()->receiver();
        m_localSendDiscovery = std::make_unique<localsend::Discovery>(
            receiver.device(), m_laneIdentity ? &m_laneIdentity->identity() : nullptr);
        // Devices that register with this copy's server are added to the discovery's list.
        connect(&receiver, &localsend::Receiver::registered, m_localSendDiscovery.get(),
                &localsend::Discovery::addRegistered);
        m_localSendDiscovery->start(true);
        Direcciones->setLocalSendDiscovery(m_localSendDiscovery.get());
    }
}

void TFormruvo::SetRecibirHighlight(bool on) {
    Paginas->SetTabHighlighted(1, on);
}

bool TFormruvo::RecibirHighlighted() const {
    return Paginas->TabHighlighted(1);
}

void TFormruvo::closeEvent(QCloseEvent* event) {
    // With the tray keeping the program running, a close only hides the window; Quit sets
    // m_quitting to close for real.
    if (!m_quitting && m_tray->keepsRunning()) {
        event->ignore();
        hide();
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted()) {
        // The placement keeper hears only about a close that went through.
        Placement1->OwnerClosed();
        // With the tray on, the application does not quit by itself when this window goes.
        if (m_tray->isOn()) {
            QCoreApplication::quit();
        }
    }
}

bool TFormruvo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BarraEstado && event->type() == QEvent::ToolTip) {
        // Returns false so the tooltip still shows, now with fresh text.
        UpdateThisCopyText();  // the addresses may have changed since
        return false;
    }
    if (watched == DireccionEnviada && event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Down && keyEvent->modifiers() == Qt::AltModifier) {
            Direcciones->popup();
            // Alt+Down is consumed, so the field does not move its cursor.
            return true;
        }
        int key = keyEvent->key();
        DireccionenviadaKeyDown(key, keyEvent->modifiers());
        // The key press is swallowed only when `key` reads 0 after DireccionenviadaKeyDown.
        return key == 0;
    }
    return QWidget::eventFilter(watched, event);
}
