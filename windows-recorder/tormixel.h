// TORMIXEL: the window recorder's form, its handlers and the recording procedure.
#pragma once

#include "vcl/controls.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "vcl/mplayer.h"

#include <cstdint>
#include <string>

class TSPDIFForm : public vcl::TForm {
  public:
    TSPDIFForm();

    vcl::TImage* Image1;
    vcl::TLabel* FilenameLabel;
    vcl::TLabel* DestinationLabel;
    vcl::TBitBtn* RecordButton;
    vcl::TPanel* BytesPanel;
    vcl::TLabel* StatusText;
    vcl::TLabel* StatusLabel;
    vcl::TMediaPlayer* MediaPlayer1;
    vcl::TButton* ExitButton;
    vcl::TPanel* CheckPanel;
    vcl::TLabel* ResourceLabel;
    vcl::TLabel* CheckLabel;
    vcl::TSaveDialog* SaveDialog1;

    void FormCreate();
    void FormDestroy();
    void FormActivate();
    void RecordButtonClick();
    void ExitButtonClick();

  private:
    vcl::TSaveDialog saveDialog_;
};

extern TSPDIFForm* SPDIFForm;

// Recording state shared with the handlers.
extern volatile uint8_t StopRequested;
extern uint32_t BytesWritten;
extern std::string DestinationName;

constexpr uint16_t TormixelBankBytes = 63488;
// The most banks a file takes before its RIFF size no longer fits 32 bits.
constexpr uint32_t TormixelMaxBanks = 67650;
// Banks a recording's file takes at most (tests lower it).
extern uint32_t TormixelBankLimit;

// One whole recording; false when no file was left to play (removed as no WAV file).
bool RecordToFile(TSPDIFForm& form);

// The load figure: words beyond 1024 in the latest capture interrupt, in percent of 1024,
// rounded half to even.
int LoadPercent(uint16_t irqWordCount);

// A file name fitted into a label: unchanged when it fits, else "~~" and its longest tail
// that fits.
std::string FitIntoLabel(const vcl::TLabel& label, std::string text);

// The pictures: the 256 x 256 background (8 bits a pixel) and the Record button's two
// 16 x 16 glyphs side by side (4 bits a pixel).
vcl::TBitmap BackgroundPicture();
vcl::TBitmap RecordGlyph();

// The program: the form, then the message loop.
void TormixelMain();
