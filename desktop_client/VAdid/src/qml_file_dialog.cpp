/*
 * Wraps a QFileDialog so QML can drive it through properties: each change of the three selection
 * flags runs them through modeFor, writes the adjusted flags back, then sets the dialog's file
 * mode, directories-only option and accept mode from the result. Name filters and the folder are
 * read from and written to the dialog directly. The dialog's accepted and rejected signals are
 * relayed, and fileUrl appends the selected filter's suffix to the first selected path.
 */
#include "qml_file_dialog.h"

#include <QFileInfo>
#include <QWindow>

namespace file_dialog_mode {

Mode modeFor(Flags flags)
{
    Mode mode;
    if (flags.selectFolder) {
        mode.setDirectoriesOnly = true;
        // E.g. {existing false, folder true, multiple true} comes out as {true, true, false}.
        flags.selectMultiple = false;
        flags.selectExisting = true;
        mode.clearNameFilters = true;
        mode.fileMode = QFileDialog::Directory;
    } else if (flags.selectExisting) {
        mode.clearDirectoriesOnly = true;
        mode.fileMode = flags.selectMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile;
    } else {
        // E.g. {existing false, folder false, multiple true} comes out as {true, false, true},
        // with file mode AnyFile and accept mode AcceptOpen.
        if (flags.selectMultiple)
            flags.selectExisting = true;
        mode.fileMode = QFileDialog::AnyFile;
    }
    // Only reached with selectExisting still false in the last branch, where it keeps a save
    // dialog to one name.
    if (!flags.selectExisting)
        flags.selectMultiple = false;
    mode.acceptMode = flags.selectExisting ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave;
    // The adjusted flags are returned so the caller can store them in place of its own.
    mode.flags = flags;
    return mode;
}

QString filterSuffix(const QString& filter)
{
    const int open = filter.indexOf('(');
    if (open < 0)
        return QString();
    // The search for ")" starts after "("; e.g. "PNG (*.png" has no closing one and gives an empty
    // suffix.
    const int close = filter.indexOf(')', open + 1);
    if (close < 0)
        return QString();
    QString suffix = filter.mid(open + 1, close - open - 1);
    suffix.remove('*');
    suffix.remove(' ');
    return suffix;
}

QString withSuffix(const QString& path, const QString& suffix)
{
    // An empty suffix leaves the path unchanged, since every string ends with the empty string.
    return path.endsWith(suffix, Qt::CaseSensitive) ? path : path + suffix;
}

} // namespace file_dialog_mode

using namespace file_dialog_mode;

// The dialog has no parent widget and is owned by dialog_ alone; its accepted and rejected signals
// are relayed as this object's own.
CQmlQFileDialog::CQmlQFileDialog(QObject* parent)
    : QObject(parent), dialog_(std::make_unique<QFileDialog>(nullptr, QString(), QString(), QString()))
{
    connect(dialog_.get(), &QFileDialog::accepted, this, &CQmlQFileDialog::accepted);
    connect(dialog_.get(), &QFileDialog::rejected, this, &CQmlQFileDialog::rejected);
}

CQmlQFileDialog::~CQmlQFileDialog() = default;

void CQmlQFileDialog::setSelectExisting(bool value)
{
    // An unchanged value returns early: no signal and no recalculation of the mode.
    if (value == flags_.selectExisting)
        return;
    flags_.selectExisting = value;
    emit selectExistingChanged();
    updateFileMode();
}

void CQmlQFileDialog::setSelectFolder(bool value)
{
    if (value == flags_.selectFolder)
        return;
    flags_.selectFolder = value;
    emit selectFolderChanged();
    updateFileMode();
}

void CQmlQFileDialog::setSelectMultiple(bool value)
{
    if (value == flags_.selectMultiple)
        return;
    flags_.selectMultiple = value;
    emit selectMultipleChanged();
    updateFileMode();
}

void CQmlQFileDialog::updateFileMode()
{
    const Mode mode = modeFor(flags_);
    // The flags the rules changed replace the stored ones, so the getters report the adjusted
    // values.
    flags_ = mode.flags;
    // Goes through setNameFilters, not the dialog, so nameFiltersChanged is emitted as well.
    if (mode.clearNameFilters)
        setNameFilters(QStringList());
    // Setting the file mode resets show-directories-only: the option comes after it.
    dialog_->setFileMode(mode.fileMode);
    if (mode.setDirectoriesOnly)
        dialog_->setOption(QFileDialog::ShowDirsOnly, true);
    if (mode.clearDirectoriesOnly)
        dialog_->setOption(QFileDialog::ShowDirsOnly, false);
    dialog_->setAcceptMode(mode.acceptMode);
    emit fileModeChanged();
}

QStringList CQmlQFileDialog::nameFilters() const
{
    return dialog_->nameFilters();
}

void CQmlQFileDialog::setNameFilters(const QStringList& filters)
{
    // Setting the list selects its first entry: remember the selection to keep an
    // equivalent one (the same filter in other letter case).
    const QString previous = dialog_->selectedNameFilter();
    dialog_->setNameFilters(filters);
    if (filters.isEmpty()) {
        dialog_->selectNameFilter(QString());
    } else {
        // E.g. previous "PNG (*.png)", new list {"JPG (*.jpg)", "png (*.png)"}: the second entry
        // is selected; without a match the first one is.
        QString selected = filters.first();
        for (const QString& filter : filters) {
            if (filter.compare(previous, Qt::CaseInsensitive) == 0) {
                selected = filter;
                break;
            }
        }
        dialog_->selectNameFilter(selected);
    }
    emit nameFiltersChanged();
}

QString CQmlQFileDialog::selectedNameFilter() const
{
    return dialog_->selectedNameFilter();
}

void CQmlQFileDialog::setSelectedNameFilter(const QString& filter)
{
    dialog_->selectNameFilter(filter);
}

QString CQmlQFileDialog::folder() const
{
    return dialog_->directory().absolutePath();
}

void CQmlQFileDialog::setFolder(const QString& folder)
{
    dialog_->setDirectory(folder);
}

QUrl CQmlQFileDialog::fileUrl() const
{
    const QStringList files = dialog_->selectedFiles();
    // Without a typed name the dialog reports its folder: no file then.
    if (files.isEmpty() || files.first().isEmpty()
        || (!flags_.selectFolder && QFileInfo(files.first()).isDir()))
        return QUrl();
    // E.g. "/tmp/door" with filter "PNG (*.png)" gives "/tmp/door.png"; "/tmp/door.png" stays as
    // it is.
    return QUrl::fromLocalFile(withSuffix(files.first(), filterSuffix(selectedNameFilter())));
}

QList<QUrl> CQmlQFileDialog::fileUrls() const
{
    return dialog_->selectedUrls();
}

void CQmlQFileDialog::showFileDialog(QWindow* transientParent)
{
    if (transientParent) {
        // windowHandle() below needs the native window, which may not exist yet for a dialog never
        // shown.
        dialog_->winId(); // the dialog's window, made now
        dialog_->windowHandle()->setTransientParent(transientParent);
    }
    dialog_->show();
}

void CQmlQFileDialog::closeFileDialog()
{
    dialog_->close();
}

void CQmlQFileDialog::setStayOnTopFlag(bool stayOnTop)
{
    Qt::WindowFlags flags = dialog_->windowFlags();
    if (stayOnTop) {
        // The two hints exclude each other: setting one clears the other first.
        flags &= ~Qt::WindowFlags(Qt::WindowStaysOnBottomHint);
        flags |= Qt::WindowStaysOnTopHint;
    } else {
        flags &= ~Qt::WindowFlags(Qt::WindowStaysOnTopHint);
        flags |= Qt::WindowStaysOnBottomHint;
    }
    dialog_->setWindowFlags(flags);
}
