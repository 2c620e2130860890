// The application and the form class to derive from.
#pragma once

#include "vcl/classes.h"

#include <QApplication>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

using TNotifyEvent = std::function<void()>;

// Runs one event handler where the window system dispatches it: an exception never goes on
// into Qt; it goes to Application->HandleException.
void Dispatch(const TNotifyEvent& handler);

enum TPosition { poDesigned, poScreenCenter };
enum TFormBorderStyle { bsSizeable, bsSingle };

class TForm : public QWidget {
  public:
    TForm();
    ~TForm() override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnActivate;

    void SetCaption(const std::string& caption);
    std::string Caption() const;
    void SetClientSize(int width, int height);
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    // Where the form was designed; used when Position is poDesigned.
    void SetDesignedPosition(int left, int top);
    int DesignedLeft() const { return designedLeft_; }
    int DesignedTop() const { return designedTop_; }
    void SetPosition(TPosition position) { position_ = position; }
    TPosition Position() const { return position_; }
    void SetBorderStyle(TFormBorderStyle style);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetFont(const TFont& font);
    const TFont& Font() const { return font_; }
    // The form sees keys before its controls; without a key handler it passes them on.
    bool KeyPreview = false;
    // Tab order: the controls in the order given.
    void SetTabOrder(const std::vector<QWidget*>& controls);

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    int designedLeft_ = 0;
    int designedTop_ = 0;
    TPosition position_ = poDesigned;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TFont font_;
    bool placed_ = false;
};

// What a box shows: the default error box, or a plain message.
enum class BoxKind { Error, Information };

class TApplication {
  public:
    TApplication();
    ~TApplication(); // destroys the forms (their OnDestroy runs)
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    std::string Title = "Application";

    // Creates a form, the first one being the main form, and runs its OnCreate.
    template <class Form> void CreateForm(Form*& reference) {
        reference = new Form();
        adopt(reference);
    }
    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front(); }
    TForm* ActiveForm() const { return activeForm_; }

    // Shows the main form and runs the message loop until the quit request.
    void Run();
    // Handles every pending message once and returns.
    void ProcessMessages();
    // Posts the quit request: the message loop ends when it reaches it.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // An exception out of a handler: a program end (Halt, a stop signal) leaves the message
    // loop and goes on when it returns; anything else is shown in the default error box.
    void HandleException(std::exception_ptr e);
    void ShowException(const std::string& message);
    void ShowMessage(const std::string& message);
    // Tests look at the boxes instead of answering them.
    using BoxHook = std::function<void(BoxKind, const std::string&)>;
    void SetBoxHook(BoxHook hook) { boxHook_ = std::move(hook); }
    // After a nested message loop: goes on with a program end raised inside it.
    void RethrowProgramEnd();
    bool ProgramEndPending() const { return static_cast<bool>(pendingEnd_); }
    // Whether the pending end is the host's stop request.
    bool StopSignalPending() const;

    // The window system's side.
    void FormActivated(TForm* form);
    void FormGone(TForm* form);

  private:
    void adopt(TForm* form);
    void showBox(BoxKind kind, const std::string& message);
    std::vector<TForm*> forms_;
    TForm* activeForm_ = nullptr;
    bool terminated_ = false;
    bool running_ = false;
    std::exception_ptr pendingEnd_;
    BoxHook boxHook_;
    std::unique_ptr<QObject> clock_; // the catch-up and stop-signal timer
};

extern TApplication* Application;

// Qt's application with the dispatch guard in notify().
class QtApplication : public QApplication {
  public:
    QtApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// main() of a window program: the machine, Qt, the application object, then `programMain`
// (which creates its forms and calls Application->Run()). Returns the exit code.
int RunWindowProgram(int argc, char** argv, const char* name, void (*programMain)());

} // namespace vcl
