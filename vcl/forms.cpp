// The application object, the message loop and the form.
#include "vcl/forms.h"

#include "vcl/mplayer.h"

#include "platform/common/options.h"
#include "platform/run/window_program.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace vcl {

// Set by TApplication's constructor and null again after its destructor, so code that may run
// outside that span tests it first.
TApplication* Application = nullptr;

namespace {

// The end of the program, as opposed to an error that a box reports.
bool IsProgramEnd(std::exception_ptr e) {
    // The platform's own ends are asked for first. Of the rest, whatever derives from
    // std::exception is an error to report, and anything else counts as an end.
    if (dos::IsPlatformEnd(e))
        return true;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return true;
    }
}

std::string MessageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "Unknown exception";
    }
}

// Virtual time follows the wall clock while the window system waits: a step every
// CatchUpInterval, and one whenever the dispatcher wakes up.
constexpr int CatchUpInterval = 50; // ms

} // namespace

// Runs a handler so that nothing it throws reaches the caller, which is often Qt's event loop or a
// destructor. The exception goes to HandleException, or is dropped when there is no application.
void Dispatch(const TNotifyEvent& handler) {
    if (!handler)
        return;
    try {
        handler();
    } catch (...) {
        if (Application)
            Application->HandleException(std::current_exception());
    }
}

// ---------------------------------------------------------------- form

TForm::TForm() {
    // Closing only hides the form; an adopted form is deleted by the application's destructor,
    // after its OnDestroy.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() {
    // Keeps the application's list and its active form from pointing at a deleted form.
    if (Application)
        Application->FormGone(this);
}

void TForm::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

std::string TForm::Caption() const {
    return windowTitle().toStdString();
}

void TForm::SetClientSize(int width, int height) {
    resize(width, height);
    // The old fixed size also limits resize, so the limits have to move to the new size.
    if (borderStyle_ == bsSingle)
        setFixedSize(width, height);
}

void TForm::SetDesignedPosition(int left, int top) {
    designedLeft_ = left;
    designedTop_ = top;
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    if (style == bsSingle) {
        setFixedSize(size());
        // Qt hides a visible window when its flags change, so the style is best set before the
        // form is shown.
        setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
        setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::SetFont(const TFont& font) {
    font_ = font;
    setFont(font.toQFont());
}

void TForm::SetTabOrder(const std::vector<QWidget*>& controls) {
    for (size_t i = 0; i + 1 < controls.size(); ++i)
        QWidget::setTabOrder(controls[i], controls[i + 1]);
}

bool TForm::event(QEvent* e) {
    bool result = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate && Application)
        Application->FormActivated(this);
    return result;
}

void TForm::showEvent(QShowEvent* e) {
    // Only the first show places the form; one hidden and shown again stays where the user moved
    // it.
    if (!placed_) {
        placed_ = true;
        QPoint at(designedLeft_, designedTop_);
        if (position_ == poScreenCenter) {
            QScreen* screen = QGuiApplication::primaryScreen();
            if (screen) {
                QRect area = screen->availableGeometry();
                // On a free area of 1920 by 1080 at 0,0 the centre is 959,539, so a form of 640 by
                // 480 goes to 639,299.
                at = area.center() - QPoint(width() / 2, height() / 2);
            }
        }
        move(at);
    }
    QWidget::showEvent(e);
}

// Closing the main form asks the application to end.
void TForm::closeEvent(QCloseEvent* e) {
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    e->accept();
}

// ---------------------------------------------------------------- application

TApplication::TApplication() {
    Application = this;
    auto* clock = new QTimer();
    clock->setInterval(CatchUpInterval);
    QObject::connect(clock, &QTimer::timeout, [] {
        // Whatever either call throws goes to HandleException instead of through Qt's timer code.
        Dispatch([] {
            dos::CatchUpWithWallClock();
            dos::CheckStopRequest();
        });
    });
    clock->start();
    clock_.reset(clock);
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        // The timer is the connection's context object, so deleting it ends this hook as well.
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, clock,
                         [] { Dispatch(&dos::CatchUpWithWallClock); });
    }
}

TApplication::~TApplication() {
    // The clock goes first, so that no timer tick or wake-up advances virtual time while the forms
    // are taken down.
    clock_.reset();
    while (!forms_.empty()) {
        // Forms go in reverse order of adoption. OnDestroy runs while the form is still whole and
        // listed; the form is then unlisted before the delete, so the FormGone call from its
        // destructor finds nothing left to remove.
        TForm* form = forms_.back();
        Dispatch(form->OnDestroy);
        forms_.pop_back();
        if (activeForm_ == form)
            activeForm_ = nullptr;
        delete form;
    }
    ReleaseWaveOut(); // the players are gone with their forms
    if (Application == this)
        Application = nullptr;
}

void TApplication::adopt(TForm* form) {
    forms_.push_back(form);
    // Called directly and not through Dispatch: an exception from OnCreate reaches the code that
    // creates the form.
    if (form->OnCreate)
        form->OnCreate();
}

void TApplication::FormGone(TForm* form) {
    std::erase(forms_, form);
    if (activeForm_ == form)
        activeForm_ = nullptr;
}

void TApplication::FormActivated(TForm* form) {
    if (activeForm_ == form)
        return;
    // Set before the handler runs, so OnActivate already sees its form as the active one, and a
    // repeated activation from inside it does nothing.
    activeForm_ = form;
    Dispatch(form->OnActivate);
}

void TApplication::Run() {
    if (TForm* main = MainForm()) {
        main->show();
        main->activateWindow();
        main->raise();
    }
    // An end requested before this point, for instance by a handler during creation, skips the
    // loop altogether.
    if (!terminated_ && !pendingEnd_) {
        running_ = true;
        QApplication::exec();
        running_ = false;
    }
    // Exceptions are not let through Qt's loop; an end stored by HandleException continues from
    // here to the caller of Run.
    RethrowProgramEnd();
}

void TApplication::ProcessMessages() {
    QApplication::processEvents(QEventLoop::AllEvents);
    // processEvents alone can leave deleteLater objects waiting when no event loop is running, so
    // their deletions are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RethrowProgramEnd();
}

void TApplication::Terminate() {
    terminated_ = true;
    // Queued, so that a request made before the loop runs is still seen by it.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::HandleException(std::exception_ptr e) {
    if (IsProgramEnd(e)) {
        // The first end is kept and later ones are dropped. It is thrown again by
        // RethrowProgramEnd, once control is back outside Qt's loop.
        if (!pendingEnd_)
            pendingEnd_ = e;
        terminated_ = true;
        // Ends the running loops, a modal dialog's included, so that the code waiting on them
        // returns and can rethrow the end.
        QCoreApplication::exit(0);
        return;
    }
    ShowException(MessageOf(e));
}

bool TApplication::StopSignalPending() const {
    // Only looks at the stored end; RethrowProgramEnd is what consumes it.
    return pendingEnd_ && dos::IsStopSignal(pendingEnd_);
}

void TApplication::RethrowProgramEnd() {
    if (!pendingEnd_)
        return;
    std::exception_ptr e = pendingEnd_;
    // Cleared before the throw, so one end is thrown once: an end raised from ProcessMessages is
    // not raised a second time by Run.
    pendingEnd_ = nullptr;
    std::rethrow_exception(e);
}

void TApplication::showBox(BoxKind kind, const std::string& message) {
    // A hook takes the place of the box, so nothing waits for a user to close it.
    if (boxHook_) {
        boxHook_(kind, message);
        return;
    }
    QString title = QString::fromStdString(Title);
    QString text = QString::fromStdString(message);
    if (kind == BoxKind::Error)
        QMessageBox::critical(activeForm_, title, text);
    else
        QMessageBox::information(activeForm_, title, text);
}

void TApplication::ShowException(const std::string& message) {
    showBox(BoxKind::Error, message);
}

void TApplication::ShowMessage(const std::string& message) {
    showBox(BoxKind::Information, message);
}

// ---------------------------------------------------------------- Qt's side

QtApplication::QtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Catches what event handlers throw without going through Dispatch, since Qt does not support
// exceptions passing through its event delivery. The event then counts as handled.
bool QtApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (Application)
            Application->HandleException(std::current_exception());
        return true;
    }
}

namespace {

// RunWindowProgram leaves its arguments here because WindowMain takes none. QApplication keeps a
// reference to argc, which therefore has to outlive it.
int ProgramArgc = 0;
char** ProgramArgv = nullptr;
const char* ProgramName = "PROGRAM";
void (*ProgramMain)() = nullptr;

bool DisplayThere() {
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(v);
        // A variable that is set but empty counts as unset.
        if (value && *value)
            return true;
    }
    return false;
}

// Whether Qt will take the X server: asked for, or DISPLAY without a Wayland display.
bool UsesX() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An explicit platform decides alone. Three letters are compared, so "xcb" with options after
    // it still matches, while "offscreen" does not.
    if (platform && *platform)
        return std::strncmp(platform, "xcb", 3) == 0;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    return (!wayland || !*wayland) && display && *display;
}

// Qt aborts the process when its display does not open: the X server is asked first,
// through the library Qt's own X plugin uses. Without that library Qt is left to it.
bool XDisplayOpens() {
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool opens = true;
    if (connect && hasError && disconnect) {
        // A null name means the display in DISPLAY. xcb_connect reports failure through an error
        // state on the connection it returns, so that state is asked for, and even a failed
        // connection must be disconnected.
        void* connection = connect(nullptr, nullptr);
        opens = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    dlclose(xcb);
    return opens;
}

void WindowMain() {
    if (!DisplayThere()) {
        std::fprintf(stderr,
                     "%s: no display to open a window on (set DISPLAY, or "
                     "QT_QPA_PLATFORM=offscreen)\n",
                     ProgramName);
        dos::Halt(2);
    }
    if (UsesX() && !XDisplayOpens()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "%s: cannot open a window on display %s (no X server there, or "
                     "not for this user): start it from a terminal of the desktop, or "
                     "under xvfb-run\n",
                     ProgramName, pcsim::Quoted(display ? display : "").c_str());
        dos::Halt(2);
    }
    // Declared before the TApplication, so it is destroyed after it: the forms and the timer need
    // a living QApplication while they are deleted.
    QtApplication qt(ProgramArgc, ProgramArgv);
    try {
        TApplication application;
        application.Title = ProgramName;
        ProgramMain();
    } catch (const std::exception& e) {
        // An error out of the program's main routine, past every handler: the console is not
        // on the host, so the report goes to standard error as well.
        std::fprintf(stderr, "%s: %s\n", ProgramName, e.what());
        // Passed on after the report, so that dos::RunWindowProgram still learns of the failure.
        throw;
    }
}

} // namespace

int RunWindowProgram(int argc, char** argv, const char* name, void (*programMain)()) {
    ProgramArgc = argc;
    ProgramArgv = argv;
    ProgramName = name;
    ProgramMain = programMain;
    // The statics above must be set before this call, as WindowMain reads them.
    return dos::RunWindowProgram(argc, argv, name, &WindowMain);
}

} // namespace vcl
