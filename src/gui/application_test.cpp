// SPDX-License-Identifier: MIT
// The application object: the exception box, the executable's name, process-messages,
// and Qt's own texts in Japanese once it has been initialised.
#include "application.h"
#include "guitest.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "file_dialog.h"

TEST(Application, ShowExceptionShowsTheMessageWithTheTitle)
{
    Application->Title = "trivot";
    ScriptedAnswers answers;
    Application->ShowException(std::runtime_error("bad thing"));
    ASSERT_EQ(answers.boxes().size(), 1u);
    EXPECT_EQ(answers.boxes()[0].text, "bad thing");
    EXPECT_EQ(answers.boxes()[0].caption, "trivot");
    EXPECT_EQ(answers.boxes()[0].flags, unsigned(MB_ICONERROR));
}

TEST(Application, ExeNameIsThisProgramsFullPath)
{
    const std::string exe = Application->ExeName();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "gui_application_tests");
}

TEST(Application, ProcessMessagesHandlesWhatIsPending)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    Application->ProcessMessages();
    EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------
// Qt's own texts and state

// Every text Qt draws itself is Japanese, whatever the system's locale (the tests run
// in C.UTF-8): the edit fields' context menu, the file dialog, standard buttons.
TEST(QtTexts, AreJapanese)
{
    QLineEdit field;
    field.setText("x");
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            items << a->text().section('\t', 0, 0);
    for (const char* text : {"元に戻す(&U)", "やり直す(&R)", "切り取り(&T)", "コピー(&C)", "貼り付け(&P)", "削除",
                             "すべてを選択"})
        EXPECT_TRUE(items.contains(QString::fromUtf8(text))) << text << " in " << items.join(", ").toStdString();

    TOpenDialog dialog(nullptr, "ファイル", QDir::tempPath());
    QStringList labels;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        labels << l->text();
    for (const char* text : {"アドレス:", "ファイル名(&N):", "ファイルの種類:"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text << " in " << labels.join(", ").toStdString();
    QStringList buttons;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        buttons << b->text();
    for (const char* text : {"開く(&O)", "キャンセル"})
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(text))) << text << " in " << buttons.join(", ").toStdString();
    auto* list = dialog.findChild<QTreeView*>("treeView");
    ASSERT_TRUE(list);
    QStringList columns;
    for (int c = 0; c < 4; ++c)
        columns << list->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(columns, (QStringList{"名前", "サイズ", "タイプ", "更新日"}));
}
