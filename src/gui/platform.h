// SPDX-License-Identifier: MIT
// Our small layer over Qt for what the forms expect of the application object:
// its title, the message boxes, process-messages, the executable's name and the
// report of an exception that escapes start-up; and the few things every form of
// ours shares: its fonts and labels that size themselves to their text.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QPointer>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "repair.h"  // MB_* flags and ID* answers

class QWidget;

class TApplication {
public:
    std::string Title;

    // Once the QApplication exists, before any form: Qt's own texts (file dialog,
    // context menus, standard buttons) in Japanese whatever the system locale, since
    // the interface is Japanese; and Qt's own dialogs keep no state on disk.
    void Initialize();

    // A modal box. flags: MB_ICONERROR (0x10) or MB_ICONINFORMATION (0x40) with an OK
    // button, or MB_YESNO | MB_ICONERROR (0x14): Yes is the default and neither Esc
    // nor the close box answers it; a box that ends without an answer counts as Yes.
    // Returns IDOK, IDYES or IDNO. Goes through the test seam below when one is
    // installed.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
    // The Yes/No box with the check box kSameAnswer under the text, unticked; whether
    // it was ticked when the box was answered goes to *same_for_rest.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                   bool* same_for_rest);

    // Handles every pending event, then returns.
    void ProcessMessages();

    // The full path of the running executable.
    std::string ExeName() const;

    // Shows an exception that escaped start-up (or an event handler), with the error
    // icon and the application's title as caption.
    void ShowException(const std::exception& e);

    // Creates a form into its global pointer. The first form created (while no main
    // window exists) is the main window; every later one is its child, so that it is
    // centred over it and modal to it.
    template <class Form>
    void CreateForm(Form*& form)
    {
        form = new Form(main_form_);
        if (!main_form_)
            main_form_ = form;
    }

    // Shows the main window and runs the message loop until it has been closed.
    int Run();

    // The first form created, or none yet.
    QWidget* MainWidget() const { return main_form_; }

private:
    QPointer<QWidget> main_form_;  // null again once that form is gone
};

extern TApplication* Application;

// The program's QApplication: an exception that leaves an event handler is shown in
// the standard error box and the program goes on.
class TrivotApplication : public QApplication {
public:
    TrivotApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// The check box of a Yes/No box that offers to answer the later questions alike.
extern const char* const kSameAnswer;  // 以降の位置にも同じように答える

// One box as the seam saw it.
struct ShownBox {
    std::string text;
    std::string caption;
    unsigned flags;
    bool offered_same_answer = false;  // it had the check box kSameAnswer
};

// A scripted answer: the button, and for a box with the check box whether it is ticked.
struct ScriptedAnswer {
    ScriptedAnswer(int id) : id(id) {}  // NOLINT: plain IDs read best in a script
    int id;
    bool same_for_rest = false;
};
inline ScriptedAnswer ticked(int id)
{
    ScriptedAnswer a(id);
    a.same_for_rest = true;
    return a;
}

// While alive, every Application->MessageBox is answered from this script instead of
// being shown, and recorded. An OK box takes the next answer when that is IDOK and
// otherwise leaves the script alone (it returns IDOK either way). A Yes/No box takes
// the next answer, which must be IDYES or IDNO: none left, or another value, stops the
// test program with a message rather than guess whether to write 0xFF. A ticked
// answer to a box without the check box stops it too.
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::vector<ScriptedAnswer> answers = {});
    ~ScriptedAnswers();
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

    const std::vector<ShownBox>& boxes() const { return boxes_; }
    std::vector<std::string> texts() const;
    // Called as each box is answered, before the answer returns (to look at the window mid-run).
    std::function<void(const ShownBox&)> on_box;

private:
    friend class TApplication;
    int answer(const ShownBox& box, bool* same_for_rest);
    std::vector<ScriptedAnswer> answers_;
    std::size_t next_ = 0;
    std::vector<ShownBox> boxes_;
    ScriptedAnswers* previous_;
};

// The file-open dialog of the browse buttons: Qt's own dialog (the same on every
// desktop), which like the system's refuses a name in a folder that does not exist,
// with the dialog's own warning, and stays open.
class TOpenDialog : public QFileDialog {
public:
    TOpenDialog(QWidget* parent, const QString& caption, const QString& folder);
    void accept() override;
};

// Puts the corner of window's frame at `at` (screen pixels), as pos() reports it.
// Before a window is on the screen it has no frame, and QWidget::move() alone would put
// the client area there: the window would land one title bar too low.
void place_frame(QWidget* window, QPoint at);

// Where a dialog's frame goes the first time it is shown: centred over its owner's
// frame, a coordinate below 0 becoming 0, nothing else pulling it onto the screen.
// The dialog's own frame is not known before it is on the screen; the owner's is taken
// for it, as frames of one window manager are alike. Without an owner, the primary
// screen's centre.
QPoint centred_over_owner(const QWidget* dialog);

// The forms' fonts. Linux has neither of the families the forms were drawn with, and
// fontconfig has no alias for them, so each is followed by the IPA family of the same
// kind (the fixed-pitch one keeps the half-/full-width grid, so right-aligned figures
// line up digit under digit) and then by Noto CJK.
QFont form_font();                  // "ＭＳ Ｐゴシック", 12 px
QFont fixed_font(int pixel_size);   // "ＭＳ ゴシック" (fixed pitch)

// A control placed as the forms were designed: its designed name (also its
// objectName, which the tests find it by), geometry in device-independent pixels,
// and for buttons and check boxes the caption ("&" marks the accelerator).
template <class Control>
Control* place(QWidget* parent, const char* name, int left, int top, int width, int height,
               const char* caption = nullptr)
{
    auto* c = new Control(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(left, top, width, height);
    if constexpr (requires { c->setText(QString()); }) {
        if (caption)
            c->setText(QString::fromUtf8(caption));
    }
    return c;
}

// A label that sizes itself to its text as the forms' labels do: the left edge stays
// put, or the right edge for a right-justified one. Shows its text as plain text
// (file names may hold "<" or "&").
class TLabel : public QLabel {
public:
    enum Alignment { LeftJustify, RightJustify };

    // Geometry in device-independent pixels, as designed.
    TLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
           Alignment alignment = LeftJustify);

    void setCaption(const std::string& text);
    std::string caption() const { return text().toStdString(); }

    // Resizes to the text, keeping the anchored edge (after a text or font change).
    void adjustBounds();

    // The anchored edge: x of the left edge, or of the right edge for RightJustify.
    int anchor() const { return anchor_; }
    void setAnchor(int x);

private:
    Alignment alignment_;
    int anchor_;  // x of the left edge, or of the right edge for RightJustify
};
