#include "file_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QTreeView>

namespace {

// The file list's columns as a Japanese system shows them. Qt writes the size and the
// date in the system's locale, whatever the program's, and calls a folder "Folder";
// the other texts of its list come from its Japanese catalogue or the MIME database.
class JapaneseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    enum Column { Name, Size, Type, Modified };

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale japanese;  // the default locale, Japanese once Initialize has run
        switch (index.column()) {
        case Size:
            if (info.isDir())
                return QString();
            return japanese.formattedDataSize(files->size(source));
        case Type:
            if (info.isRoot())
                return QStringLiteral("ドライブ");
            if (info.isDir())
                return QStringLiteral("フォルダ");
            break;
        case Modified:
            return japanese.toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

TOpenDialog::TOpenDialog(QWidget* parent, const QString& caption, const QString& folder)
    : QFileDialog(parent, caption, folder)
{
    // Qt's own dialog: it looks alike on every desktop and speaks Qt's Japanese.
    setOption(QFileDialog::DontUseNativeDialog);
    setProxyModel(new JapaneseFileColumns(this));
    // Handed a folder that does not exist, Qt puts its last part into the name box as
    // if it were a file to choose; the dialog never pre-fills a name.
    if (!QFileInfo(folder).isDir())
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->clear();
    // Qt would restore the columns' widths from its settings, which it no longer keeps:
    // wide enough for a whole date and a size, the rest for the names.
    if (auto* list = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const QFontMetrics m(list->font());
        const int pad = 3 * m.averageCharWidth();
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(JapaneseFileColumns::Name, QHeaderView::Stretch);
        header->resizeSection(JapaneseFileColumns::Size, m.horizontalAdvance(QStringLiteral("1,023.99 KiB")) + pad);
        header->resizeSection(JapaneseFileColumns::Type, m.horizontalAdvance(QStringLiteral("アーカイブファイル")) + pad);
        header->resizeSection(JapaneseFileColumns::Modified,
                              m.horizontalAdvance(QStringLiteral("2000/00/00 00:00")) + pad);
    }
}

void TOpenDialog::accept()
{
    // An existing file's folder exists; for a new name (the output) the dialog itself
    // would take any folder, and the run would only later fail to create the file.
    if (fileMode() == QFileDialog::AnyFile) {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && !chosen.first().isEmpty()) {
            const QFileInfo name(chosen.first());
            if (!name.isDir() && !QFileInfo(name.absolutePath()).isDir()) {
                QMessageBox::warning(this, windowTitle(),
                                     QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                                     "correct directory name was given.")
                                         .arg(QDir::toNativeSeparators(name.absolutePath())));
                return;
            }
        }
    }
    QFileDialog::accept();
}

int exec_file_dialog(QFileDialog& dialog) { return dialog.exec(); }
