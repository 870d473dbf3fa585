#include "option.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringTokenizer>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef MessageBox  // ours is TApplication::MessageBox, not the Win32 macro
#endif

#include "application.h"
#include "layout.h"
#include "text/texts.h"

TOptionForm* OptionForm = nullptr;

namespace {

// Where every program of ours keeps its settings; the program's own name follows.
const QString kKeyRoot = QStringLiteral("Software\\Orvo");

// The stored values, in the order they are read.
const char* const kSaveWindowPos = "SaveWindowPos";
const char* const kMainLeft = "MainLeft";
const char* const kMainTop = "MainTop";

// The store of one program: the registry key itself on Windows; elsewhere the file
// Qt's own per-user settings would use for that organisation and program, worked
// out here on each call because Qt caches its settings folder for the life of the
// process and the tests give every case a folder of its own.
struct Store {
    QString path;  // empty: there is nowhere to keep settings
    QSettings::Format format;
};

Store store_of(const std::string& name)
{
    const QString program = QString::fromStdString(name);
#ifdef _WIN32
    return {QStringLiteral("HKEY_CURRENT_USER\\") + kKeyRoot + '\\' + program, QSettings::NativeFormat};
#else
    const QString organisation = kKeyRoot.section('\\', -1);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return {QString(), QSettings::IniFormat};
    return {folder + '/' + organisation + '/' + program + QStringLiteral(".conf"), QSettings::IniFormat};
#endif
}

// Whether the store is there, found without creating it: Qt's registry backend
// creates a key it is merely asked to read.
bool store_exists(const Store& store)
{
    if (store.path.isEmpty())
        return false;
#ifdef _WIN32
    const std::wstring key = store.path.section('\\', 1).toStdWString();
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
#else
    return QFileInfo::exists(store.path);
#endif
}

// Whether the store is there but is no regular file: a folder, a FIFO, a device. Qt
// would read a FIFO or /dev/zero at start until a writer or the memory ran out, so such
// a store is left alone, as one that cannot be read or written.
bool store_is_special(const Store& store)
{
#ifdef _WIN32
    Q_UNUSED(store);
    return false;
#else
    const QFileInfo info(store.path);
    return info.exists() && !info.isFile();
#endif
}

// Whether the store file is something other than the text Qt writes: bytes that are
// not UTF-8, NULs, or a line that is neither a section, a key=value pair, a comment
// nor blank. Qt's own status cannot tell: it reports damage only to the first reader
// of a file, and Load has been that reader. Foreign keys, say those of a later
// version of the program, are no damage and are kept.
bool store_is_damaged(const Store& store)
{
#ifdef _WIN32
    Q_UNUSED(store);
    return false;
#else
    QFile file(store.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0'))
        return true;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return true;
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        const QStringView t = line.trimmed();
        if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || t.contains(u'='))
            continue;
        if (t.startsWith(u'[') && t.endsWith(u']'))
            continue;
        return true;
    }
    return false;
#endif
}

// A stored value as a 32-bit integer, or nothing when it is anything else. A file
// store hands every value back as text, and QString::toInt would wrap a number too
// large for 32 bits, so text goes through 64 bits and a range check.
std::optional<int32_t> int32_of(const QVariant& value)
{
    bool ok = false;
    qlonglong wide = 0;
    switch (value.typeId()) {
    case QMetaType::QString:
        wide = value.toString().trimmed().toLongLong(&ok, 10);
        break;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        wide = value.toLongLong(&ok);
        break;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort: {
        const qulonglong u = value.toULongLong(&ok);
        ok = ok && u <= qulonglong(std::numeric_limits<int32_t>::max());
        wide = qlonglong(u);
        break;
    }
    default:
        break;
    }
    if (!ok || wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(wide);
}

}  // namespace

opt_t::opt_t(std::string name) : Name(std::move(name)), MainLeft(-1), MainTop(-1)
{
    SetDefault();
}

void opt_t::SetDefault()
{
    SaveWindowPos = true;
}

bool opt_t::Load()
{
    SetDefault();
    const Store store = store_of(Name);
    if (!store_exists(store) || store_is_special(store))
        return true;
    // Nothing is written through this object; it is never changed, so it never syncs
    // anything back.
    const QSettings settings(store.path, store.format);
    if (settings.status() == QSettings::AccessError)
        return true;  // there but unreadable: as good as missing

    struct Field {
        const char* name;
        void (*assign)(opt_t&, int32_t);
    };
    static const Field fields[] = {
        {kSaveWindowPos, [](opt_t& o, int32_t v) { o.SaveWindowPos = v != 0; }},
        {kMainLeft, [](opt_t& o, int32_t v) { o.MainLeft = v; }},
        {kMainTop, [](opt_t& o, int32_t v) { o.MainTop = v; }},
    };
    for (const Field& field : fields) {
        if (!settings.contains(field.name))
            continue;
        const std::optional<int32_t> value = int32_of(settings.value(field.name));
        if (!value) {
            Application->MessageBox(texts::not_an_integer(field.name), texts::kCaption, MB_ICONERROR);
            break;
        }
        field.assign(*this, *value);
    }
    return true;
}

bool opt_t::Save()
{
    const Store store = store_of(Name);
    if (store.path.isEmpty() || store_is_special(store))
        return false;
    QSettings settings(store.path, store.format);
    if (settings.status() == QSettings::AccessError)
        return false;
    // A damaged store file is rewritten with our values alone: what Qt made of the
    // damage is junk that would be written back and met again at every start. Qt goes
    // on reporting the damage it met while reading, which would hide a failed write,
    // so in that case the written file itself is looked at.
    const bool damaged = settings.status() == QSettings::FormatError || store_is_damaged(store);
    if (damaged) {
        // A place that was readable is kept for when the box is ticked again.
        std::vector<std::pair<const char*, int32_t>> kept;
        for (const char* key : {kMainLeft, kMainTop})
            if (const std::optional<int32_t> v = int32_of(settings.value(key)))
                kept.emplace_back(key, *v);
        settings.clear();
        for (const auto& [key, v] : kept)
            settings.setValue(key, v);
    }

    settings.setValue(kSaveWindowPos, SaveWindowPos ? 1 : 0);
    if (SaveWindowPos) {
        settings.setValue(kMainLeft, MainLeft);
        settings.setValue(kMainTop, MainTop);
    }
    settings.sync();
    if (!damaged)
        return settings.status() == QSettings::NoError;

    const QSettings written(store.path, store.format);
    return written.status() == QSettings::NoError &&
           int32_of(written.value(kSaveWindowPos)) == (SaveWindowPos ? 1 : 0);
}

TOptionForm::TOptionForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("OptionForm"));
    setWindowTitle(QStringLiteral("trivotのオプション設定"));
    setFont(form_font());
    setFixedSize(376, 165);

    // Created in tab order: OK, Cancel, then the box.
    ButtonOK = place<QPushButton>(this, "ButtonOK", 212, 136, 75, 25, "OK");
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);

    // Like every button of a dialog, Cancel takes Enter while it has the focus.
    ButtonCancel = place<QPushButton>(this, "ButtonCancel", 296, 136, 75, 25, "キャンセル");
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    CBwindowpos = place<QCheckBox>(this, "CBwindowpos", 12, 12, 353, 17,
                                   "終了時のウインドウ位置を記録して、次回も同じ位置に表示する。");
    CBwindowpos->setChecked(true);
}

bool TOptionForm::Execute(opt_t* opt)
{
    LoadFrom(opt);
    CBwindowpos->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    StoreTo(opt);
    return true;
}

void TOptionForm::LoadFrom(opt_t* opt)
{
    CBwindowpos->setChecked(opt->SaveWindowPos);
}

void TOptionForm::StoreTo(opt_t* opt)
{
    opt->SaveWindowPos = CBwindowpos->isChecked();
}

void TOptionForm::showEvent(QShowEvent* event)
{
    // Placed by the program, the dialog counts as moved: Qt leaves it alone at later
    // showings, and it opens where it was last.
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        place_frame(this, centred_over_owner(this));
    }
    QDialog::showEvent(event);
}
