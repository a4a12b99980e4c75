#pragma once
// A native file dialog with the property set of a QML file dialog (used to save door
// images). The three flags choose the mode: a folder, one or several existing files, or any
// file name to save; fileUrl adds the selected filter's suffix to a name typed without it.
// The mode rules and the suffix are free functions over plain values. GUI thread only.

#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QWindow;

namespace file_dialog_mode {

struct Flags
{
    bool selectExisting = true;
    bool selectFolder = false;
    bool selectMultiple = false;
};

struct Mode
{
    Flags flags;                   // the flags after the rules
    QFileDialog::FileMode fileMode = QFileDialog::ExistingFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    bool setDirectoriesOnly = false;   // switch show-directories-only on
    bool clearDirectoriesOnly = false; // switch it off
    bool clearNameFilters = false;     // a folder dialog has no name filters
};

// The dialog's mode for the flags: a folder wins (one existing folder), then existing files
// (several when selectMultiple), else any file name to save; several files imply existing
// ones, and without existing files there is only one.
Mode modeFor(Flags flags);

// The suffix of a filter such as "PNG (*.png)": the text between its first "(" and the next
// ")" without "*" and blanks (".png"); empty without parentheses.
QString filterSuffix(const QString& filter);
// The path with the suffix appended unless it already ends with it (letter case counts).
QString withSuffix(const QString& path, const QString& suffix);

} // namespace file_dialog_mode

class CQmlQFileDialog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool selectExisting READ selectExisting WRITE setSelectExisting NOTIFY
                   selectExistingChanged)
    Q_PROPERTY(bool selectFolder READ selectFolder WRITE setSelectFolder NOTIFY
                   selectFolderChanged)
    Q_PROPERTY(bool selectMultiple READ selectMultiple WRITE setSelectMultiple NOTIFY
                   selectMultipleChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY
                   nameFiltersChanged)
    Q_PROPERTY(QString selectedNameFilter READ selectedNameFilter WRITE setSelectedNameFilter)
    Q_PROPERTY(QString folder READ folder WRITE setFolder)
    Q_PROPERTY(QUrl fileUrl READ fileUrl)
    Q_PROPERTY(QList<QUrl> fileUrls READ fileUrls)

public:
    explicit CQmlQFileDialog(QObject* parent = nullptr);
    ~CQmlQFileDialog() override;

    bool selectExisting() const { return flags_.selectExisting; }
    void setSelectExisting(bool value);
    bool selectFolder() const { return flags_.selectFolder; }
    void setSelectFolder(bool value);
    bool selectMultiple() const { return flags_.selectMultiple; }
    void setSelectMultiple(bool value);
    QStringList nameFilters() const;
    void setNameFilters(const QStringList& filters);
    QString selectedNameFilter() const;
    void setSelectedNameFilter(const QString& filter);
    QString folder() const;
    void setFolder(const QString& folder);
    // The first selected file with the selected filter's suffix; empty when no file is
    // selected (the dialog then reports its folder).
    QUrl fileUrl() const;
    QList<QUrl> fileUrls() const;

    QFileDialog* dialog() const { return dialog_.get(); }

    // Shows the dialog, without modality; it belongs to the window given (its transient
    // parent), which keeps it above itself.
    Q_INVOKABLE void showFileDialog(QWindow* transientParent = nullptr);
    Q_INVOKABLE void closeFileDialog();
    Q_INVOKABLE void setStayOnTopFlag(bool stayOnTop);

signals:
    void selectExistingChanged();
    void selectFolderChanged();
    void selectMultipleChanged();
    void nameFiltersChanged();
    void filterSelected();
    void fileModeChanged();
    void accepted();
    void rejected();

private:
    void updateFileMode();

    std::unique_ptr<QFileDialog> dialog_;
    file_dialog_mode::Flags flags_;
};
