// SPDX-License-Identifier: MIT
// The browse buttons' file dialog: its file list written the Japanese way, and no
// state of Qt's left behind or read.
#include "file_dialog.h"
#include "guitest.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

// The file list writes sizes, folders and dates as a Japanese system does.
TEST(OpenDialog, ListsFilesTheJapaneseWay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("sub");
    QFile file(dir.filePath("a.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
    file.close();
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8));
    {
        QFile f(dir.filePath("a.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

    TOpenDialog dialog(nullptr, "ファイル", dir.path());
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>("treeView");
    ASSERT_TRUE(list);
    QAbstractItemModel* model = list->model();
    const auto row_of = [&](const QString& name) -> int {
        const QModelIndex root = list->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r)
            if (model->index(r, 0, root).data().toString() == name)
                return r;
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return row_of("a.bin") >= 0 && row_of("sub") >= 0; }));
    const QModelIndex root = list->rootIndex();
    const auto cell = [&](const QString& name, int column) {
        return model->index(row_of(name), column, root).data().toString();
    };
    EXPECT_EQ(cell("sub", 2), "フォルダ");
    EXPECT_EQ(cell("sub", 1), "");
    EXPECT_EQ(cell("a.bin", 1), QLocale(QLocale::Japanese).formattedDataSize(2048));
    EXPECT_EQ(cell("a.bin", 3), "2024/03/05 7:08");
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);
}

// Qt's file dialog keeps its history, last folder and view in a settings file of
// Qt's; the program keeps none, and reads none another program left.
TEST(OpenDialog, LeavesNoStateOfQtsBehind)
{
    const QString config = QString::fromStdString(test_home()) + "/config";
    QDir(config).mkpath(".");
    {
        // What another Qt program may have left: a view mode and a folder of its own.
        QFile other(config + "/QtProject.conf");
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("[FileDialog]\nviewMode=List\nlastVisited=file:///usr\n");
    }
    const QDateTime before = QFileInfo(config + "/QtProject.conf").lastModified();
    {
        QTemporaryDir dir;
        TOpenDialog dialog(nullptr, "ファイル", dir.path());
        EXPECT_EQ(dialog.viewMode(), QFileDialog::Detail);
        dialog.setDirectory(QDir::tempPath());
        dialog.show();
        QTest::qWait(50);
        dialog.reject();
    }
    QStringList made;
    QDirIterator it(QString::fromStdString(test_home()), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        made << it.next();
    made.sort();
    EXPECT_EQ(made.join('\n').toStdString(), (config + '\n' + config + "/QtProject.conf").toStdString());
    EXPECT_EQ(QFileInfo(config + "/QtProject.conf").lastModified(), before);
    QFile::remove(config + "/QtProject.conf");
}
