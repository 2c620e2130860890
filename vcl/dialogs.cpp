// The save dialog on Qt's own (non-native) file dialog, with the prompts its options ask for.
#include "vcl/dialogs.h"

#include "vcl/forms.h"

#include "platform/run/window_program.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vcl {

namespace {

std::string Upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
    // can hold.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "Audio format|*.WAV" to Qt's "Audio format (*.WAV)".
QStringList NameFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    // Names and patterns are taken in pairs, and an odd part at the end is dropped.
    // "Audio|*.WAV;*.RAW" gives "Audio (*.WAV *.RAW)", as Qt separates patterns by spaces.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters;
}

class SaveFileDialog : public QFileDialog {
  public:
    SaveFileDialog(QWidget* parent, const TSaveDialog& settings)
        : QFileDialog(parent), settings_(settings) {}

    // A return without calling the base's accept keeps the dialog open, so the user can correct
    // the name after a warning.
    void accept() override {
        QStringList files = selectedFiles();
        if (files.isEmpty())
            return;
        QFileInfo chosen(files.front());
        if (chosen.isDir()) {
            QFileDialog::accept(); // enters the folder
            return;
        }
        bool pathThere = chosen.absoluteDir().exists();
        if (settings_.Options.count(ofPathMustExist) && !pathThere) {
            QMessageBox::warning(this, windowTitle(),
                                 chosen.absolutePath() + "\nThe path does not exist.");
            return;
        }
        // Without this check Execute would find no DOS path for the file and return false, just as
        // for a cancelled dialog.
        if (pathThere && DosPathOfHostFile(chosen.absoluteFilePath().toStdString()).empty()) {
            QMessageBox::warning(this, windowTitle(),
                                 chosen.absolutePath() + "\nThis folder is on no drive of the PC.");
            return;
        }
        if (settings_.Options.count(ofCreatePrompt) && !chosen.exists()) {
            auto answer = QMessageBox::question(
                this, windowTitle(),
                chosen.fileName() + "\nThis file does not exist.\nCreate the file?",
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer != QMessageBox::Yes)
                return;
        }
        // The base asks about overwriting an existing file here, unless Execute has set
        // DontConfirmOverwrite.
        QFileDialog::accept();
    }

  private:
    // A reference to the caller's object, which must outlive the dialog; Execute keeps the dialog
    // as a local.
    const TSaveDialog& settings_;
};

} // namespace

std::string DosPathOfHostFile(const std::string& hostPath) {
    namespace fs = std::filesystem;
    const std::map<char, std::string> drives = dos::DriveFolders();
    std::error_code ec;
    // The weak form accepts a file that does not exist yet, as a new recording's name does. Both
    // sides are resolved alike, so that links and ".." do not spoil the comparison.
    fs::path file = fs::weakly_canonical(fs::absolute(hostPath, ec), ec);
    if (ec)
        return {};
    // Drives are tried in letter order: where one drive's folder lies inside another's, the lower
    // letter wins if it matches.
    for (const auto& [letter, folder] : drives) {
        fs::path root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
        if (ec)
            continue;
        // Whole path components are compared, so a root /pc/c holds /pc/c/SUB/A.WAV but not
        // /pc/cd/A.WAV. The root must be used up and something must be left over: the root itself
        // is no file.
        auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        if (r != root.end() || f == file.end())
            continue;
        std::string dos(1, letter);
        dos += ':';
        // With C on /pc/c, the components left of /pc/c/SUB/A.WAV make C:\SUB\A.WAV.
        for (; f != file.end(); ++f)
            dos += "\\" + f->string();
        return dos;
    }
    return {};
}

bool TSaveDialog::Execute() {
    QWidget* owner = Application ? Application->ActiveForm() : nullptr;
    SaveFileDialog dialog(owner, *this);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowTitle(QString::fromStdString(Title));
    dialog.setNameFilters(NameFilters(Filter));
    dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, Options.count(ofOverwritePrompt) == 0);
    const std::map<char, std::string> drives = dos::DriveFolders();
    if (auto current = drives.find('C'); current != drives.end())
        dialog.setDirectory(QString::fromStdString(current->second));
    // Options outlives the call, so the mark of an earlier run is cleared first.
    Options.erase(ofExtensionDifferent);
    int result = dialog.exec();
    // A program end caught while the dialog's own loop ran was only stored; it is thrown on here,
    // before the result could pass for a plain cancel.
    if (Application)
        Application->RethrowProgramEnd();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    std::string host = dialog.selectedFiles().front().toStdString();
    FileName = DosPathOfHostFile(host);
    if (FileName.empty())
        return false;
    std::string ext = std::filesystem::path(host).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    // Case does not count, and the dot is already removed: "take.wav" agrees with a DefaultExt of
    // "WAV".
    if (Upper(ext) != Upper(DefaultExt))
        Options.insert(ofExtensionDifferent);
    return true;
}

} // namespace vcl
