/*
 * Prepares the process that window tests run in and lets them drive dialogs. main points HOME and
 * XDG_CONFIG_HOME at a temporary folder before QApplication exists, then hands over to GoogleTest.
 * Call when_shown or accept_confirmation before the dialog blocks in exec(), since both only arm a
 * timer and return.
 */
#include "guitest.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include "confirm.h"
#include "platform.h"

namespace {
QTemporaryDir* g_home = nullptr;
std::string g_home_path;
}

const std::string& test_home() { return g_home_path; }

TestFolders::TestFolders() : saved_cwd_(QDir::currentPath())
{
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
        saved_config_ = old;
    ::setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
    QDir::setCurrent(dir_.path());
}

TestFolders::~TestFolders()
{
    // Members are destroyed after this body, so the process has left dir_ before that folder is
    // removed.
    QDir::setCurrent(saved_cwd_);
    ::setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
}

void when_shown(QWidget* widget, std::function<void()> act)
{
    auto* timer = new QTimer(widget);  // goes with the widget if it is never shown
    QObject::connect(timer, &QTimer::timeout, [timer, widget, act] {
        if (widget->isVisible()) {
            // Stopped before act, which may enter a nested event loop where the timer would fire
            // again; deleteLater because this runs inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            act();
        }
    });
    timer->start(5);
}

// The focus chain is a ring, so at least one widget in it must accept Tab for the loop to end.
QWidget* next_tab_stop(QWidget* w)
{
    do
        w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
}

void accept_confirmation()
{
    when_shown(ConfirmForm, [] {
        for (QCheckBox* box : {ConfirmForm->CBignoresize, ConfirmForm->CBoverwrite})
            if (box->isEnabled())
                box->click();
        ConfirmForm->ButtonOK->click();
    });
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    g_home = &home;
    g_home_path = home.path().toStdString();
    QDir(home.path()).mkpath("config");
    ::setenv("HOME", g_home_path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home_path + "/config").c_str(), 1);

    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    Application->Initialize();  // as the program starts: Qt's texts in Japanese
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
