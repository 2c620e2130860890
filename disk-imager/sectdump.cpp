// SECTDUMP: the geometry from the boot sector; every read made twice, the second time with
// bit 7 of the drive number set.
#include "disk-imager/imager.h"
#include "platform/dos.h"

namespace {

const imager::ImagerBuild SectdumpBuild = {"SECTDUMP", imager::GeometrySource::BootSector, 2,
                                           imager::ReadFailureText::Table};

void SectdumpMain() {
    imager::ImagerMain(SectdumpBuild);
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "SECTDUMP", SectdumpMain);
}
