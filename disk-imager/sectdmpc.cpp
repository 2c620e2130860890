// SECTDMPC: the geometry from the drive data alone, read failures shown as "Error " and the
// status word.
#include "disk-imager/imager.h"
#include "platform/dos.h"

namespace {

const imager::ImagerBuild SectdmpcBuild = {"SECTDMPC", imager::GeometrySource::DriveData, 1,
                                           imager::ReadFailureText::StatusWord};

void SectdmpcMain() {
    imager::ImagerMain(SectdmpcBuild);
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "SECTDMPC", SectdmpcMain);
}
