#include "disk-imager/builds.h"
#include "platform/dos/dos.h"

int main(int argc, char** argv) {
    return dos::RunDosProgram(argc, argv, "SECTDMPC", &imager::SectdmpcMain);
}
