/*
 * Entry point of the window tests: it makes a scratch folder, points the settings environment at
 * it before QApplication exists, then runs GoogleTest and returns its result.
 */
#include "guitest.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
QTemporaryDir* g_home = nullptr;
std::string g_home_path;
}

const std::string& test_home() { return g_home_path; }

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Declared before app, so it is destroyed after it.
    QTemporaryDir home;
    g_home = &home;
    g_home_path = home.path().toStdString();
    QDir(home.path()).mkpath("config");
    ::setenv("HOME", g_home_path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home_path + "/config").c_str(), 1);

    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
