// SPDX-License-Identifier: MIT
// Shared set-up of the window tests: a QApplication on the offscreen platform, and a
// fresh HOME and XDG_CONFIG_HOME per test program so no test reads or writes the
// developer's real settings.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <string>

class QWidget;

// The scratch folder made for this test program (removed at exit).
const std::string& test_home();

// Runs act once widget is on the screen: from inside its exec() when it is modal, so a
// test drives a real dialog without ever waiting on it.
void when_shown(QWidget* widget, std::function<void()> act);

// Ticks every box the confirmation offers and presses OK, once it is up.
void accept_confirmation();

// The next control Tab moves to, passing over those that take no focus.
QWidget* next_tab_stop(QWidget* w);

// For as long as it lives: a settings folder of its own (XDG_CONFIG_HOME) and a scratch
// folder as the working directory; both are put back afterwards.
class TestFolders {
public:
    TestFolders();
    ~TestFolders();
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;

    bool valid() const { return config_.isValid() && dir_.isValid(); }
    QString config() const { return config_.path(); }
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir config_;
    QTemporaryDir dir_;
    std::string saved_config_;
    QString saved_cwd_;
};
