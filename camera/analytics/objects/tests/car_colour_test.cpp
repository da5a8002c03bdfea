// Plate colour: the cluster class against python3-opencv on drawn plates,
// and the character rules of the pipeline.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvo_iva_car.h"
#include "test_support.h"

namespace {

// A 112 x 32 plate of `first`, with `second` over the first `cols` columns of
// its centre strip (columns 28 to 83); bytes in the given (RGB) order.
cv::Mat Plate(const cv::Vec3b &first, const cv::Vec3b &second = {}, int cols = 0) {
    // cv::Mat takes rows before columns, hence 32 first. The strip is 56 columns wide, so a cols
    // of 40 recolours columns 28 to 67 and leaves 16 columns of the strip in the first colour.
    cv::Mat m(32, 112, CV_8UC3, cv::Scalar(first[0], first[1], first[2]));
    if (cols > 0)
        m(cv::Rect(28, 0, cols, 32)).setTo(cv::Scalar(second[0], second[1], second[2]));
    return m;
}

// Each case is checked twice: the Python reference against the expected class, then the C++
// function against the reference. A wrong table entry or script therefore shows up apart from a
// difference in the C++ code.
TEST(PlateColour, ClusterClassAgreesWithOpenCvPython) {
    struct Case {
        const char *name;
        // Three numbers for the first colour, hue first, optionally followed by three for a second
        // colour and the number of columns it covers.
        const char *spec;  // plate_colour_reference.py line
        int want;
    } cases[] = {
        {"blue", "100 200 200", 0},
        {"green", "50 200 200", 2},
        {"yellow", "20 200 200", 1},
        {"white", "0 10 240", 3},
        {"black", "0 100 30", 4},
        {"red is other", "170 200 200", 5},
        {"hue 155 is blue", "155 200 200", 0},
        {"hue 10 is no colour range", "10 200 200", 5},
        {"blue plate, white characters in the strip", "100 200 200 0 10 240 20", 0},
        {"white plate, blue over most of the strip", "0 10 240 100 200 200 40", 0},
    };
    std::string input;
    for (const Case &c : cases)
        input += std::string(c.spec) + "\n";
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's specs.
    const std::string path = ::testing::TempDir() + "colour_specs_" + std::to_string(getpid());
    ipctest::WriteFile(path, input);
    int status = -1;
    const std::string out = ipctest::Shell("/usr/bin/python3 " PLATE_COLOUR_REFERENCE " < " + path, &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> lines = ipctest::SplitLines(out);
    // Output line i is matched to case i by position alone, so a missing or extra line must stop
    // the test here.
    ASSERT_EQ(lines.size(), std::size(cases)) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::istringstream in(lines[i]);
        std::vector<double> v;
        for (double x; in >> x;)
            v.push_back(x);
        // Guards the fixed indices below: 7 numbers describe a plain plate, 11 one with a second
        // colour and its column count.
        ASSERT_TRUE(v.size() == 7 || v.size() == 11) << lines[i];
        const cv::Vec3b first(v[0], v[1], v[2]);
        const cv::Mat plate =
            v.size() == 7 ? Plate(first) : Plate(first, cv::Vec3b(v[3], v[4], v[5]), static_cast<int>(v[6]));
        // The class is the fourth number from the end in both layouts: index 3 of 7, right after
        // the first colour, and index 7 of 11, after the second colour and the column count.
        const int reference = static_cast<int>(v[v.size() - 4]);
        EXPECT_EQ(reference, cases[i].want) << lines[i];
        EXPECT_EQ(iva_license_plate_color_using_cluster(plate, 4), reference) << lines[i];
        // One cluster or a count below one: the same single centre.
        if (v.size() == 7) {
            EXPECT_EQ(iva_license_plate_color_using_cluster(plate, 0), reference);
        }
    }
}

// The expected 6 stands for no answer and differs from 5, which the function gives for a colour it
// could measure but that fits none of the named classes.
TEST(PlateColour, PicturesThatCannotBeClustered) {
    const cv::Vec3b blue(43, 148, 200);
    struct Case {
        const char *name;
        cv::Mat plate;
        int clusters;
    } cases[] = {
        {"no picture", cv::Mat(), 4},
        // A 3-pixel wide plate has a one-column strip of 2 pixels.
        {"fewer strip pixels than clusters", Plate(blue)(cv::Rect(0, 0, 3, 2)).clone(), 4},
        {"no strip", Plate(blue)(cv::Rect(0, 0, 1, 32)).clone(), 1},
        {"grey picture", cv::Mat(32, 112, CV_8UC1, cv::Scalar(100)), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(iva_license_plate_color_using_cluster(c.plate, c.clusters), 6);
    }
    // Just enough pixels: one per cluster.
    EXPECT_EQ(iva_license_plate_color_using_cluster(Plate(blue)(cv::Rect(0, 0, 4, 2)).clone(), 2), 0);
}

TEST(PlateColour, CharactersOverrideTheCluster) {
    const cv::Mat blue = Plate(cv::Vec3b(43, 148, 200));
    // Seven character codes, then 99 in the unused places. Overwriting the 99 at index 7 is what
    // makes a plate of eight characters.
    const int seven[10] = {13, 41, 66, 67, 68, 69, 70, 99, 99, 99};
    struct Case {
        const char *name;
        // The pair 0, 13 writes the code that is already there and so leaves the plate unchanged.
        // Codes 34 and 39 lie just outside 35 and 38, which give white.
        int at, code;  // character changed from `seven`
        int has_plate;
        bool no_chars, no_picture;
        int want;
    } cases[] = {
        {"seven characters: the cluster", 0, 13, 1, false, false, 0},
        {"an eighth character: green", 7, 66, 1, false, false, 2},
        {"seventh 32: black", 6, 32, 1, false, false, 4},
        {"seventh 35: white", 6, 35, 1, false, false, 3},
        {"seventh 38: white", 6, 38, 1, false, false, 3},
        {"seventh 34: the cluster", 6, 34, 1, false, false, 0},
        {"seventh 39: the cluster", 6, 39, 1, false, false, 0},
        {"no plate", 0, 13, 0, false, false, 6},
        {"has_plate 2", 0, 13, 2, false, false, 6},
        {"no characters", 0, 13, 1, true, false, 6},
        {"no picture", 7, 66, 1, false, true, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one changed character does not carry over into the
        // next.
        int chars[10];
        std::copy(seven, seven + 10, chars);
        chars[c.at] = c.code;
        // The picture is blue, so a 0 shows that the cluster decided. The case without a picture
        // uses eight characters, which would give green by themselves, to show that the missing
        // picture takes precedence.
        EXPECT_EQ(iva_license_plate_color_recognize_pipline(c.no_picture ? cv::Mat() : blue, c.has_plate,
                                                            c.no_chars ? nullptr : chars, 4),
                  c.want);
    }
}

}  // namespace
