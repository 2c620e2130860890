// The three builds of the disk imager: each a constant record handed to ImagerMain.
#include "disk-imager/builds.h"

#include "disk-imager/imager.h"

namespace imager {

namespace {

// SECTDUMP: the geometry from the boot sector; every read made twice, the second time with
// bit 7 of the drive number set.
const ImagerBuild SectdumpBuild = {"SECTDUMP", GeometrySource::BootSector, 2,
                                   ReadFailureText::Table};

// SECTDMPB: the geometry from the boot sector, each read made once.
const ImagerBuild SectdmpbBuild = {"SECTDMPB", GeometrySource::BootSector, 1,
                                   ReadFailureText::Table};

// SECTDMPC: the geometry from the drive data alone, read failures shown as "Error " and the
// status word.
const ImagerBuild SectdmpcBuild = {"SECTDMPC", GeometrySource::DriveData, 1,
                                   ReadFailureText::StatusWord};

} // namespace

void SectdumpMain() {
    ImagerMain(SectdumpBuild);
}

void SectdmpbMain() {
    ImagerMain(SectdmpbBuild);
}

void SectdmpcMain() {
    ImagerMain(SectdmpcBuild);
}

} // namespace imager
