// The disk imager's builds, each run as a program's main routine.
#pragma once

namespace imager {

// SECTDUMP: the geometry from the boot sector; every read made twice, the second time with
// bit 7 of the drive number set.
void SectdumpMain();

// SECTDMPB: the geometry from the boot sector, each read made once.
void SectdmpbMain();

// SECTDMPC: the geometry from the drive data alone, read failures shown as "Error " and the
// status word.
void SectdmpcMain();

} // namespace imager
