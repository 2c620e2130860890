// The recorder window: its controls as designed, and the five handlers.
#include "windows-recorder/tormixel.h"

#include "capture/receiver.h"

// Builds the recorder window in code and turns its events into a recording. TormixelMain creates
// the form through this global and runs the message loop; activation asks for the destination, and
// a click on Record carries that name through RecordToFile into the media player. RecordToFile
// keeps the first click busy until the recording ends but processes messages meanwhile, so later
// clicks arrive nested inside it. The handlers tell the two states apart by ReceiverArmed and end
// a recording by setting StopRequested, which the bank loop polls.
TSPDIFForm* SPDIFForm = nullptr;

using namespace vcl;

namespace {

TFont ArialBold(TColor color, unsigned extraStyle = 0) {
    TFont f;
    f.Name = "Arial";
    f.Height = -16;
    f.Color = color;
    f.Style = fsBold | extraStyle;
    return f;
}

} // namespace

TSPDIFForm::TSPDIFForm() {
    SetCaption("Windows S/PDIF receiver");
    SetBorderStyle(bsSingle);
    SetClientSize(536, 425);
    SetDesignedPosition(191, 100);
    SetPosition(poScreenCenter);
    TFont system;
    system.Name = "System";
    system.Height = -13;
    system.Color = clWindowText;
    SetFont(system);
    KeyPreview = true;
    OnCreate = [this] { FormCreate(); };
    OnDestroy = [this] { FormDestroy(); };
    OnActivate = [this] { FormActivate(); };

    // Created first, so that it lies under the controls made after it: siblings stack in creation
    // order.
    Image1 = new TImage(this);
    Image1->SetBounds(0, 0, 536, 425);
    Image1->SetAlign(alClient);
    Image1->AutoSize = true;
    Image1->Stretch = true;
    Image1->SetPicture(BackgroundPicture());

    FilenameLabel = new TLabel(this);
    FilenameLabel->SetFont(ArialBold(clYellow));
    FilenameLabel->SetCaption("Destination file:");
    FilenameLabel->SetBounds(128, 72, 119, 19);

    DestinationLabel = new TLabel(this);
    DestinationLabel->SetAutoSize(false);
    DestinationLabel->SetFont(ArialBold(clLime, fsItalic));
    DestinationLabel->SetCaption("??");
    DestinationLabel->SetBounds(264, 72, 225, 25);

    RecordButton = new TBitBtn(this);
    RecordButton->SetBounds(128, 128, 89, 33);
    RecordButton->SetCaption("Record");
    RecordButton->SetGlyph(RecordGlyph(), 2);
    RecordButton->OnClick = [this] { RecordButtonClick(); };

    BytesPanel = new TPanel(this);
    BytesPanel->SetBounds(176, 216, 201, 41);
    BytesPanel->Hide();
    StatusText = new TLabel(BytesPanel);
    StatusText->SetFont(Font());
    StatusText->SetCaption("Recording size :");
    StatusText->SetBounds(8, 12, 106, 16);
    StatusLabel = new TLabel(BytesPanel);
    StatusLabel->SetFont(Font());
    StatusLabel->SetCaption("---");
    StatusLabel->SetBounds(128, 12, 12, 16);

    MediaPlayer1 = new TMediaPlayer(this);
    MediaPlayer1->SetBounds(336, 128, 85, 30);
    MediaPlayer1->DeviceType = dtWaveAudio;
    MediaPlayer1->SetVisibleButtons({btPlay, btPause, btStop});
    MediaPlayer1->SetEnabledButtons({btPlay, btPause, btStop});

    ExitButton = new TButton(this);
    ExitButton->SetBounds(232, 312, 89, 33);
    ExitButton->SetCaption("Exit");
    ExitButton->OnClick = [this] { ExitButtonClick(); };

    CheckPanel = new TPanel(this);
    CheckPanel->SetBounds(176, 256, 201, 41);
    CheckPanel->Hide();
    ResourceLabel = new TLabel(CheckPanel);
    ResourceLabel->SetFont(Font());
    ResourceLabel->SetCaption("---");
    ResourceLabel->SetBounds(128, 14, 12, 16);
    CheckLabel = new TLabel(CheckPanel);
    CheckLabel->SetFont(Font());
    CheckLabel->SetCaption("Resources used:");
    CheckLabel->SetBounds(8, 14, 110, 16);

    SaveDialog1 = &saveDialog_;
    SaveDialog1->Title = "Select destination filename for S/PDIF recording";
    SaveDialog1->Filter = "Audio format|*.WAV";
    SaveDialog1->DefaultExt = "WAV";
    SaveDialog1->Options = {ofOverwritePrompt, ofCreatePrompt, ofPathMustExist,
                            ofExtensionDifferent};

    SetTabOrder({RecordButton, BytesPanel, MediaPlayer1, ExitButton, CheckPanel});
}

void TSPDIFForm::FormCreate() {
    CaptureStyle = WindowsRecorder;
    ReceiverArmed = 0;
    StopRequested = 0;
}

void TSPDIFForm::FormDestroy() {
    if (ReceiverArmed)
        DisarmReceiver();
}

void TSPDIFForm::FormActivate() {
    if (!SaveDialog1->Execute())
        Application->Terminate();
    DestinationLabel->SetCaption(FitIntoLabel(*DestinationLabel, SaveDialog1->FileName));
}

void TSPDIFForm::RecordButtonClick() {
    if (ReceiverArmed) {
        StopRequested = 1;
        // Set here because RecordToFile leaves the caption alone when it was asked to stop.
        // ExitButtonClick does not set it, so after a stop through Exit it still reads Stop.
        RecordButton->SetCaption("Record");
        return;
    }
    if (SaveDialog1->FileName.empty())
        return; // the dialog was cancelled: the program is ending
    // False means the file was removed for lack of room for its header, so there is nothing to
    // open. An exception skips the player as well.
    if (!RecordToFile(*this))
        return;
    MediaPlayer1->FileName = SaveDialog1->FileName;
    MediaPlayer1->Open();
}

void TSPDIFForm::ExitButtonClick() {
    if (ReceiverArmed) {
        StopRequested = 1;
        return;
    }
    Application->Terminate();
}

// Cuts bytes from the front until the rest fits behind "~~", so the end of the path stays
// readable: where 20 characters of equal width fit, a longer name shows as "~~" and its last 18.
// Text that fits comes back unchanged; if even "~~" is too wide, it is returned alone.
std::string FitIntoLabel(const TLabel& label, std::string text) {
    if (label.TextWidth(text) <= label.Width())
        return text;
    while (!text.empty() && label.TextWidth("~~" + text) > label.Width())
        text.erase(0, 1);
    return "~~" + text;
}

void TormixelMain() {
    Application->Title = "TORMIXEL";
    Application->CreateForm(SPDIFForm);
    Application->Run();
}
