#include "platform/common/run_files.h"
#include "platform/tests/scratch.h"
#include "platform/tests/session_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pcsim;

namespace {

using Holder = RunFiles::Holder;

// Who may write which file of a run: a platform output none of them, the program its own
// outputs again but no input and no platform output; an output opened again by its own
// writer is no clash.
TEST(RunFiles, ClashRulesForEachWriter) {
    toolkit_test::TempFolder dir;
    for (const char* name : {"in", "mine", "sink"})
        toolkit_test::WriteFile(dir / name, "x");
    ASSERT_EQ(::link((dir / "in").c_str(), (dir / "alias").c_str()), 0);
    struct stat in {
    }, mine{}, sink{};
    ASSERT_EQ(::stat((dir / "in").c_str(), &in), 0);
    ASSERT_EQ(::stat((dir / "mine").c_str(), &mine), 0);
    ASSERT_EQ(::stat((dir / "sink").c_str(), &sink), 0);
    RunFiles files;
    files.addInput(IdOf(in), "the source of PCSIM_SPDIF");
    files.addOutput(IdOf(mine), "a file the program writes", Holder::Program);
    files.addOutput(IdOf(sink), "the output of PCSIM_WAVEOUT");
    struct Case {
        const char* name;
        Holder writer;
        const char* self;
        const char* use;
    };
    const Case cases[] = {
        {"alias", Holder::Platform, "", "the source of PCSIM_SPDIF"},
        {"alias", Holder::Program, "", "the source of PCSIM_SPDIF"},
        {"mine", Holder::Program, "", ""},
        {"mine", Holder::Platform, "", "a file the program writes"},
        {"sink", Holder::Program, "", "the output of PCSIM_WAVEOUT"},
        {"sink", Holder::Platform, "the output of PCSIM_WAVEOUT", ""},
        {"missing", Holder::Platform, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.writer == Holder::Program ? " by the program" : ""));
        EXPECT_EQ(files.clash(dir / c.name, c.writer, c.self), c.use);
    }
    EXPECT_TRUE(files.isPlatformOutput(IdOf(sink)));
    EXPECT_FALSE(files.isPlatformOutput(IdOf(mine)));
    EXPECT_FALSE(files.isPlatformOutput(IdOf(in)));
}

// The registry a session makes current holds its files; outside one nothing is kept.
TEST(RunFiles, CurrentWhileTheSessionIs) {
    CurrentRunFiles().addInput({1, 2}, "kept nowhere");
    EXPECT_EQ(CurrentRunFiles().clash(HostFileId{1, 2}), "");
    {
        auto session = toolkit_test::MakeSession();
        EXPECT_EQ(&CurrentRunFiles(), &session->files());
        CurrentRunFiles().addInput({1, 2}, "an input");
        EXPECT_EQ(session->files().clash(HostFileId{1, 2}), "an input");
    }
    EXPECT_EQ(CurrentRunFiles().clash(HostFileId{1, 2}), "");
}

} // namespace
