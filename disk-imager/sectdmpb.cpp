// SECTDMPB: the geometry from the boot sector, each read made once.
#include "disk-imager/imager.h"
#include "platform/dos.h"

namespace {

const imager::ImagerBuild SectdmpbBuild = {"SECTDMPB", imager::GeometrySource::BootSector, 1,
                                           imager::ReadFailureText::Table};

void SectdmpbMain() {
    imager::ImagerMain(SectdmpbBuild);
}

} // namespace

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "SECTDMPB", SectdmpbMain);
}
