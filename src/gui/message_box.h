// SPDX-License-Identifier: MIT
// The program's modal message boxes: which buttons, icon and keys each kind has and
// which of them answer it; and the scripted answers that stand in for the boxes in
// tests, answering without showing and recording what was asked.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QStringList>

#include "run/repair.h"  // MB_* flags and ID* answers

class QWidget;

// The check box of a Yes/No box that offers to answer the later questions alike.
extern const char* const kSameAnswer;  // 以降の位置にも同じように答える

// A modal box, owned by the program's active dialog or window, else by owner.
// flags: MB_ICONERROR (0x10) or MB_ICONINFORMATION (0x40) with an OK button, or
// MB_YESNO | MB_ICONERROR (0x14): Yes is the default and neither Esc nor the close box
// answers it; a box that ends without an answer counts as Yes. same_for_rest, for a
// Yes/No box only: puts the check box kSameAnswer under the text, unticked, and
// receives whether it was ticked when the box was answered (false for any other box).
// Returns IDOK, IDYES or IDNO. Answered by the innermost live ScriptedAnswers instead,
// when there is one.
int message_box(const std::string& text, const std::string& caption, unsigned flags,
                bool* same_for_rest, QWidget* owner);

// Returns text broken into lines that each measure at most max_width by width (a
// line's width as drawn): first at every "\n"; a line too wide then ends at the last
// place that fits, which is a run of spaces (dropped) or just after a "/" with
// characters of the name on both sides (so a path breaks between its folders); only
// a run with no such place that is wider than max_width by itself is broken inside,
// between characters, as late as fits (at least one character a line). Lines that
// fit are left exactly as they are, leading spaces included.
QStringList break_lines(const QString& text, const std::function<int(const QString&)>& width, int max_width);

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

// While alive, every message box (Application->MessageBox) is answered from this
// script instead of being shown, and recorded. An OK box takes the next answer when
// that is IDOK and otherwise leaves the script alone (it returns IDOK either way). A
// Yes/No box takes the next answer, which must be IDYES or IDNO: none left, or another
// value, stops the test program with a message rather than guess whether to write
// 0xFF. A ticked answer to a box without the check box stops it too.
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
    friend int message_box(const std::string&, const std::string&, unsigned, bool*, QWidget*);
    int answer(const ShownBox& box, bool* same_for_rest);
    std::vector<ScriptedAnswer> answers_;
    std::size_t next_ = 0;
    std::vector<ShownBox> boxes_;
    ScriptedAnswers* previous_;
};
