// Our small layer over Qt for what the forms expect of the application object:
// its title, the message boxes, process-messages, the executable's name and the
// report of an exception that escapes start-up.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "repair.h"  // MB_* flags and ID* answers

class TApplication {
public:
    std::string Title;

    // A modal box. flags: MB_ICONERROR (0x10) or MB_ICONINFORMATION (0x40) with an OK
    // button, or MB_YESNO | MB_ICONERROR (0x14): Yes is the default and neither Esc
    // nor the close box answers it. Returns IDOK, IDYES or IDNO. Goes through the
    // test seam below when one is installed.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

    // Handles every pending event, then returns.
    void ProcessMessages();

    // The full path of the running executable.
    std::string ExeName() const;

    // Shows an exception that escaped start-up.
    void ShowException(const std::exception& e);
};

extern TApplication* Application;

// One box as the seam saw it.
struct ShownBox {
    std::string text;
    std::string caption;
    unsigned flags;
};

// While alive, every Application->MessageBox is answered from this script instead of
// being shown: each box takes the next answer (IDOK once the script is used up for
// OK boxes; a Yes/No box with no answer left fails the test). Records what was shown.
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::vector<int> answers = {});
    ~ScriptedAnswers();
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

    const std::vector<ShownBox>& boxes() const { return boxes_; }
    std::vector<std::string> texts() const;
    // Called as each box is answered, before the answer returns (to look at the window mid-run).
    std::function<void(const ShownBox&)> on_box;

private:
    friend class TApplication;
    int answer(const ShownBox& box);
    std::vector<int> answers_;
    std::size_t next_ = 0;
    std::vector<ShownBox> boxes_;
    ScriptedAnswers* previous_;
};
