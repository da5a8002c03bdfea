// iva_run car on six frames, as a new user would run it: the car on every
// frame, its plate reported once.
#include <string>
#include <vector>

#include "iva_run_car_fixture.h"

namespace {

using ivacar::IvaRunCar;

// Runs the iva_run binary on six copies of one frame and reads back the JSON file it writes, one
// line a frame. Every line must list the same car, while its plate may turn up in the selected
// list of a single frame, whichever that is. Both hardware types are tried, and a second test
// covers a mistyped setting.
TEST_F(IvaRunCar, CarOnEveryFramePlateSelectedOnce) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        int status = -1;
        const std::string printed = Run("", "--out c.json" + Frames(6), &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
        const std::vector<std::string> lines = ipctest::SplitLines(ipctest::ReadFile(root_("/c.json")));
        ASSERT_EQ(lines.size(), 6u) << printed;
        int selected = 0;
        for (size_t f = 0; f < lines.size(); ++f) {
            SCOPED_TRACE(f);
            const std::string &l = lines[f];
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // check.
            EXPECT_EQ(l.rfind("{\"frame\":" + std::to_string(f) + ",\"result\":0,\"cars\":[{", 0), 0u) << l;
            const size_t sel = l.find(",\"selected\":[");
            ASSERT_NE(sel, std::string::npos) << l;
            // Split here because has_plate is looked for in both lists, and a match in one must
            // not pass for the other.
            const std::string cars = l.substr(0, sel), chosen = l.substr(sel);
            EXPECT_NE(cars.find("\"box\":[370, 120, 620, 480]"), std::string::npos) << l;
            // The second search starts one past the first match, so finding nothing means a single
            // box.
            EXPECT_EQ(cars.find("\"box\":", cars.find("\"box\":") + 1), std::string::npos)
                << "one car: " << l;
            EXPECT_NE(cars.find("\"has_plate\":1"), std::string::npos) << l;
            if (chosen != ",\"selected\":[]}") {
                ++selected;
                EXPECT_NE(chosen.find("\"plate_text\":\"京A12345\""), std::string::npos) << l;
                EXPECT_NE(chosen.find("\"has_plate\":1"), std::string::npos) << l;
                // Seven values for the seven characters of the plate, then 99 in the three places
                // left.
                EXPECT_NE(chosen.find("\"plate_chars\":[13, 41, 66, 67, 68, 69, 70, 99, 99, 99]"),
                          std::string::npos)
                    << l;
                EXPECT_NE(chosen.find("\"car_model\":\"\""), std::string::npos) << l;
            }
        }
        EXPECT_EQ(selected, 1);
    }
}

TEST_F(IvaRunCar, UnknownFieldIsAUsageError) {
    int status = -1;
    const std::string printed = Run("", "--set no_such_field=1 f.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(printed.find("bad --set no_such_field=1"), std::string::npos) << printed;
}

}  // namespace
