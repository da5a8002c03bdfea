// The plate library and the two result stores on a temporary root: limits,
// paging and its next ids, the drop of the oldest results, bad and
// truncated files, vanished pictures and the sync thread's saves. Files are
// read back by store_reader.py, which knows the layout on its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc_dbg_log.h"
#include "orvu_cardb.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Paths as the stores use them; root_() turns one into the file under the temporary root. The log
// lines expected below name the files in this unrooted form.
const char *const kCarDb = "/data/cardb/cardb.dat";
const char *const kFace = "/data/face_result/FaceResult.dat";
const char *const kCar = "/data/car_result/CarResult.dat";

// A field of a store_reader.py line ("" when absent).
std::string Field(const std::string &line, const std::string &name) {
    // The blank put before the key keeps "id=" from matching the tail of "next_id=". The + 1 then
    // steps over that blank, so at points to the key itself.
    const std::string key = name + "=";
    size_t at = line.rfind(" " + key) != std::string::npos ? line.rfind(" " + key) + 1 : std::string::npos;
    // The first field of a line has no blank before it, so it is tested on its own and wins over a
    // later match.
    if (line.compare(0, key.size(), key) == 0)
        at = 0;
    if (at == std::string::npos)
        return "";
    // A value runs to the next blank or to the end of the line. An empty value and an absent field
    // both come back as "".
    const size_t end = line.find(' ', at);
    return line.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// gtest builds a new fixture for each test, so each test has its own root and starts without store
// files. The stores themselves are reached through free functions and outlive the fixture, which
// is why TearDown has to stop them.
class OrvuStore : public ::testing::Test {
protected:
    void SetUp() override { IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 0xF, 0); }
    // Runs also when an ASSERT left the test early, and before root_ is destroyed, so no store is
    // left running for the next test. Many tests have stopped their stores by now or never started
    // some, so a stop of a stopped store has to be harmless.
    void TearDown() override {
        CAR_DB_Stop();
        FACE_RESULT_Stop();
        CAR_RESULT_Stop();
    }
    // store_reader.py's lines for a store file: header, then the records.
    std::vector<std::string> Read(const char *kind, const char *boardPath) {
        int st = 0;
        std::string out = ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                                             "/camera/app/src/modules/orvu/tests/store_reader.py " + kind +
                                             " " + root_(boardPath) + " 2>&1",
                                         &st);
        EXPECT_EQ(st, 0) << out;
        return ipctest::SplitLines(out);
    }
    // xxd -p ends its output with a line feed and wraps longer dumps; tr removes these so that the
    // result compares equal to one plain string.
    std::string Hex(const char *boardPath) {
        return ipctest::Shell("xxd -p " + root_(boardPath) + " | tr -d '\\n'");
    }
    // Tests that add pictures in order from an empty store can use the loop index here, as ids
    // count up from 0.
    std::string Picture(uint32_t id) { return "/data/car_result/CarPlate_" + std::to_string(id) + ".jpg"; }
    // A picture file under the root for a result.
    void Touch(const std::string &boardPath) { ASSERT_TRUE(ipctest::WriteFile(root_(boardPath), "jpeg")); }
    // The fields are type, start time, stop time, count and start id; the times given here span
    // the whole 32-bit range. Start id 0 asks for the first page. Type 0 takes every result, 1 the
    // known plates, 2 the strangers.
    static ORVU_RESULT_QUERY_S Query(uint32_t count, uint32_t startId = 0, uint32_t type = 0) {
        return ORVU_RESULT_QUERY_S{type, 0, 0xFFFFFFFFu, count, startId};
    }

    ipctest::TempRoot root_{"/dev/shm"};
};

// Add answers -1 for a null or too short plate (four characters fail, five pass), -2 for a full
// library and -3 for a duplicate.
TEST_F(OrvuStore, PlateLibraryLimits) {
    ASSERT_EQ(CAR_DB_Start(), 0);
    // The rows run in order on one library: a -3 row depends on the same plate having been added
    // by the row before it. Two plates are stored at the end, with ids 0 and 1.
    struct {
        const char *plate;
        int want;
    } cases[] = {
        {nullptr, -1}, {"", -1}, {"ABCD", -1}, {"ABCDE", 0}, {"ABCDE", -3}, {"京A12345", 0}, {"京A12345", -3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plate ? c.plate : "(null)");
        EXPECT_EQ(CAR_DB_Add(c.plate), c.want);
    }
    // Cmp wants the whole plate: the stored one gives 1, while the same text without its last
    // digit gives 0 below.
    EXPECT_EQ(CAR_DB_Cmp("京A12345"), 1);
    EXPECT_EQ(CAR_DB_Cmp("ABCD"), 0);  // too short to be looked up
    EXPECT_EQ(CAR_DB_Cmp("京A1234"), 0);
    // A plate longer than 31 bytes is kept cut, and found again as cut.
    const std::string longPlate(40, 'X');
    // 40 characters go in and 31 are kept. Adding exactly those 31 is then a duplicate, so the
    // comparison works on the cut text.
    EXPECT_EQ(CAR_DB_Add(longPlate.c_str()), 0);
    EXPECT_EQ(CAR_DB_Add(longPlate.substr(0, 31).c_str()), -3);
    // Starts at 3 because three plates are stored already (ABCDE, 京A12345 and the cut one). The
    // 497 added here fill the library to its limit of 500.
    for (int i = 3; i < 500; i++)
        ASSERT_EQ(CAR_DB_Add(("P" + std::to_string(10000 + i)).c_str()), 0) << i;
    EXPECT_EQ(CAR_DB_Add("Z99999"), -2);
    EXPECT_EQ(CAR_DB_Add("ABCDE"), -3);  // a duplicate is found before the limit
    // The library is still running here, so each add must have reached the file by itself; no stop
    // is needed to save it.
    std::vector<std::string> file = Read("cardb", kCarDb);
    ASSERT_EQ(file.size(), 501u);
    // The header is three 32-bit words (magic, count, next id), 12 bytes, and a record takes 36:
    // 12 + 36 * 500 = 18012.
    EXPECT_EQ(file[0], "magic=637678 count=500 next_id=500 size=" + std::to_string(12 + 36 * 500));
    EXPECT_EQ(file[2], "plate=京A12345 id=1");
    EXPECT_EQ(file[3], "plate=" + longPlate.substr(0, 31) + " id=2");
}

// SetUp starts no store, so the calls below meet stores that never ran. Cmp has no error value: it
// answers 0 both for a stopped library and for an unknown plate.
TEST_F(OrvuStore, StoppedStoresRefuse) {
    CAR_DB_QUERY_S dq{};
    CAR_DB_PAGE_S dp{};
    // A query that a running store accepts, so the -1 of the result stores comes from their being
    // stopped and not from a bad argument.
    ORVU_RESULT_QUERY_S q = Query(5);
    CAR_RESULT_PAGE_S cp{};
    FACE_RESULT_PAGE_S fp{};
    EXPECT_EQ(CAR_DB_Add("ABCDE"), -1);
    EXPECT_EQ(CAR_DB_Del("ABCDE"), -1);
    EXPECT_EQ(CAR_DB_Inq(&dq, &dp), -1);
    EXPECT_EQ(CAR_DB_Cmp("ABCDE"), 0);
    EXPECT_EQ(CAR_RESULT_Add("ABCDE", nullptr, nullptr), -1);
    EXPECT_EQ(CAR_RESULT_Inq(&q, &cp), -1);
    EXPECT_EQ(FACE_RESULT_Add(nullptr, "/data/face_result/a.jpg"), -1);
    EXPECT_EQ(FACE_RESULT_Inq(&q, &fp), -1);
    // Started and stopped again: the list is gone, the calls still refuse.
    ASSERT_EQ(CAR_DB_Start(), 0);
    ASSERT_EQ(CAR_DB_Add("ABCDE"), 0);
    CAR_DB_Stop();
    EXPECT_EQ(CAR_DB_Cmp("ABCDE"), 0);
    EXPECT_EQ(CAR_DB_Inq(&dq, &dp), -1);
    // Start twice is one start.
    ASSERT_EQ(CAR_DB_Start(), 0);
    ASSERT_EQ(CAR_DB_Start(), 0);
    // The plate was added before the last stop; it is found because the start read it back from
    // the file.
    EXPECT_EQ(CAR_DB_Cmp("ABCDE"), 1);
}

// 14 plates, the 3rd and 8th deleted: ids with gaps, as after real use.
TEST_F(OrvuStore, PlatePagesFollowTheirNextIds) {
    // The adds take ids 0 to 13 in order, so PLATEn has id n throughout this test.
    ASSERT_EQ(CAR_DB_Start(), 0);
    std::vector<std::string> plates;
    for (int i = 0; i < 14; i++)
        ASSERT_EQ(CAR_DB_Add(("PLATE" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(CAR_DB_Del("PLATE2"), 0);
    ASSERT_EQ(CAR_DB_Del("PLATE7"), 0);
    // Deleting a plate that isn't stored counts as success and changes nothing: the total below is
    // 12, that is 14 less the two real deletes.
    ASSERT_EQ(CAR_DB_Del("NOSUCH"), 0);
    for (int i = 0; i < 14; i++)
        if (i != 2 && i != 7)
            plates.push_back("PLATE" + std::to_string(i));

    CAR_DB_QUERY_S q{};
    CAR_DB_PAGE_S page{};
    q.u32Count = 5;
    // Start id 0 gives the first page. The return value is the number of matching plates, not the
    // number on the page.
    ASSERT_EQ(CAR_DB_Inq(&q, &page), 12);
    EXPECT_EQ(page.u32Total, 12u);
    EXPECT_EQ(page.u32Count, 5u);
    EXPECT_EQ(page.u32NextId, 6u);  // the fifth plate, PLATE5, has id 5
    std::vector<std::string> seen;
    for (uint32_t i = 0; i < page.u32Count; i++)
        seen.push_back(page.aszPlate[i]);
    // Pages run from old to new and a page that isn't full is the last: ids 0 1 3 4 5 (next 6),
    // then 6 8 9 10 11 (next 12), then 12 13, where the loop ends. The limit of 10 rounds stops a
    // next id that fails to advance from looping forever.
    for (int round = 0; round < 10 && page.u32Count == q.u32Count; round++) {
        q.u32StartId = page.u32NextId;
        // Cleared so that the total of 0 checked below shows that the call left the field alone,
        // rather than a value from the page before.
        page = CAR_DB_PAGE_S{};
        ASSERT_GE(CAR_DB_Inq(&q, &page), 0);
        EXPECT_EQ(page.u32Total, 0u);  // later pages leave the total alone
        for (uint32_t i = 0; i < page.u32Count; i++)
            seen.push_back(page.aszPlate[i]);
    }
    EXPECT_EQ(seen, plates);

    // A start id past the next id fails; a count above 20 is lowered in place.
    q.u32StartId = 15;
    // Fourteen adds used ids 0 to 13, so the next id is 14 and 15 is the first id past it.
    EXPECT_EQ(CAR_DB_Inq(&q, &page), -1);
    q = CAR_DB_QUERY_S{};
    q.u32Count = 50;
    ASSERT_EQ(CAR_DB_Inq(&q, &page), 12);
    // The query is written to as well as read. A caller that compares the page's count with its
    // own, as the loop above does, relies on seeing the lowered number.
    EXPECT_EQ(q.u32Count, 20u);
    EXPECT_EQ(page.u32Count, 12u);
    // One plate by its text.
    q = CAR_DB_QUERY_S{};
    q.u32Type = CAR_DB_INQ_PLATE;
    q.u32Count = 5;
    strcpy(q.szPlate, "PLATE9");
    page = CAR_DB_PAGE_S{};
    ASSERT_EQ(CAR_DB_Inq(&q, &page), 1);
    EXPECT_EQ(page.u32Count, 1u);
    EXPECT_STREQ(page.aszPlate[0], "PLATE9");
    // The next id is again the last id on the page plus one: PLATE9 has id 9.
    EXPECT_EQ(page.u32NextId, 10u);
    strcpy(q.szPlate, "PLATE7");
    // A deleted plate is no error, just no match. The page isn't cleared first, so the count of 0
    // must have been written by this call.
    EXPECT_EQ(CAR_DB_Inq(&q, &page), 0);
    EXPECT_EQ(page.u32Count, 0u);
}

// A delete saves in place: the file keeps its length and a restart reads
// only count records, with the next id kept.
TEST_F(OrvuStore, PlateDeleteKeepsTheFileLength) {
    ASSERT_EQ(CAR_DB_Start(), 0);
    for (const char *p : {"AAAAA", "BBBBB", "CCCCC"})
        ASSERT_EQ(CAR_DB_Add(p), 0);
    ASSERT_EQ(CAR_DB_Del("AAAAA"), 0);
    std::vector<std::string> file = Read("cardb", kCarDb);
    ASSERT_EQ(file.size(), 3u);
    // The length stays at 12 + 3 * 36 = 120 bytes while count falls to 2, so the last 36 bytes are
    // left over. Only count says how many records are valid.
    EXPECT_EQ(file[0], "magic=637678 count=2 next_id=3 size=" + std::to_string(12 + 3 * 36));
    // The remaining plates move to the front and keep their ids; BBBBB is still 1 in the first
    // slot.
    EXPECT_EQ(file[1], "plate=BBBBB id=1");
    CAR_DB_Stop();
    ASSERT_EQ(CAR_DB_Start(), 0);
    EXPECT_EQ(CAR_DB_Cmp("AAAAA"), 0);
    EXPECT_EQ(CAR_DB_Cmp("CCCCC"), 1);
    ASSERT_EQ(CAR_DB_Add("DDDDD"), 0);
    // The new plate gets id 3 although only two were stored: the next id comes from the header,
    // not from the number of records, and a deleted id isn't used again.
    EXPECT_EQ(Read("cardb", kCarDb).back(), "plate=DDDDD id=3");
}

// Bad files of each store: replaced by a bare header (magic, zeros) at
// start, and the store works with ids from 0.
TEST_F(OrvuStore, BadFilesBecomeEmptyOnes) {
    // Packs words with the low byte first, as in the store files: 0x00637678 becomes the bytes 78
    // 76 63 00, which is how the expected dumps begin.
    auto le = [](std::vector<uint32_t> words) {
        std::string s;
        for (uint32_t w : words)
            for (int i = 0; i < 4; i++)
                s += char(w >> (8 * i));
        return s;
    };
    const std::string rec108(108, 'A'), rec36(36, 'B');
    // Plate headers have three words (magic, count, next id), result headers four (magic, count,
    // dropped, next id). The counts 501 and 201 are one above the limits, and only one record
    // follows them, so the count is refused before the records are read. A short record empties a
    // result store completely, unlike the plate library, which keeps the records before it.
    struct Case {
        const char *name;
        const char *path;
        std::string bytes;
        const char *fresh;  // xxd of the empty file
        const char *logged;
    } cases[] = {
        {"plates, bad magic", kCarDb, le({0x00637679, 1, 5}) + rec36, "787663000000000000000000",
         "read /data/cardb/cardb.dat list item magic:637679 is error"},
        {"plates, 501 records", kCarDb, le({0x00637678, 501, 5}) + rec36, "787663000000000000000000",
         "car db list num is too large"},
        {"plates, short header", kCarDb, le({0x00637678, 0}), "787663000000000000000000",
         "read /data/cardb/cardb.dat list head error"},
        {"plates, empty file", kCarDb, "", "787663000000000000000000",
         "create car db file /data/cardb/cardb.dat"},
        {"cars, bad magic", kCar, le({0x12345678, 0, 0, 9}), "78766300000000000000000000000000",
         "read /data/car_result/CarResult.dat magic:12345678 is error"},
        {"cars, 201 records", kCar, le({0x00637678, 201, 0, 9}) + rec108, "78766300000000000000000000000000",
         "car result list num is too large"},
        {"cars, short record", kCar, le({0x00637678, 2, 0, 9}) + rec108.substr(0, 100),
         "78766300000000000000000000000000", "read /data/car_result/CarResult.dat list item error"},
        {"faces, bad magic", kFace, le({0x00007678, 0, 0, 9}), "78766300000000000000000000000000",
         "read /data/face_result/FaceResult.dat magic:7678 is error"},
        {"faces, short header", kFace, le({0x00637678, 0, 0}), "78766300000000000000000000000000",
         "read /data/face_result/FaceResult.dat head error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The files are written before any store runs, and the end of the previous case removed
        // the folders, so they are made anew each time.
        ipctest::MakeDirs(root_("/data/cardb"));
        ipctest::MakeDirs(root_("/data/car_result"));
        ipctest::MakeDirs(root_("/data/face_result"));
        ASSERT_TRUE(ipctest::WriteFile(root_(c.path), c.bytes));
        std::string logged;
        {
            // The block ends the capture before the checks, so that it covers the three starts and
            // not the failure messages.
            ipctest::StdoutCapture out;
            // All three stores start in every case though only one has a bad file; the start
            // succeeds even then.
            ASSERT_EQ(CAR_DB_Start(), 0);
            ASSERT_EQ(CAR_RESULT_Start(), 0);
            ASSERT_EQ(FACE_RESULT_Start(), 0);
            logged = out.Take();
        }
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        // Compared before the add below, which would put a record into the plate file.
        EXPECT_EQ(Hex(c.path), c.fresh);
        EXPECT_EQ(CAR_RESULT_GetNextId(), 0u);
        EXPECT_EQ(FACE_RESULT_GetNextId(), 0u);
        EXPECT_EQ(CAR_DB_Add("ABCDE"), 0);
        CAR_DB_QUERY_S q{};
        CAR_DB_PAGE_S p{};
        q.u32Count = 5;
        EXPECT_EQ(CAR_DB_Inq(&q, &p), 1);
        CAR_DB_Stop();
        CAR_RESULT_Stop();
        FACE_RESULT_Stop();
        // Comes after the three stops, since a store that still ran could save again. Without it
        // the next case would also find this case's files.
        ipctest::Shell("rm -rf " + root_("/data"));
    }
}

// A short record in the plate library keeps the plates read before it.
TEST_F(OrvuStore, PlateLibraryKeepsWhatWasReadBeforeAShortRecord) {
    ASSERT_EQ(CAR_DB_Start(), 0);
    ASSERT_EQ(CAR_DB_Add("AAAAA"), 0);
    ASSERT_EQ(CAR_DB_Add("BBBBB"), 0);
    CAR_DB_Stop();
    // Leaves the header, the first record and 20 of the 36 bytes of the second. The header still
    // says two records and next id 2.
    ASSERT_EQ(truncate(root_(kCarDb).c_str(), 12 + 36 + 20), 0);
    ASSERT_EQ(CAR_DB_Start(), 0);
    EXPECT_EQ(CAR_DB_Cmp("AAAAA"), 1);
    EXPECT_EQ(CAR_DB_Cmp("BBBBB"), 0);
    ASSERT_EQ(CAR_DB_Add("CCCCC"), 0);  // the next id survived
    std::vector<std::string> file = Read("cardb", kCarDb);
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(Field(file[0], "next_id"), "3");
    // The id is 2 and not 1: the next id is taken from the header even though only one of its two
    // records could be read.
    EXPECT_EQ(file[2], "plate=CCCCC id=2");
}

// The 201st face result drops the ten oldest with their pictures; their ids
// are gone for good.
TEST_F(OrvuStore, FullResultStoreDropsTheTenOldest) {
    ASSERT_EQ(FACE_RESULT_Start(), 0);
    // Stands for a recognised person. The loop passes it for odd ids and null, meaning a stranger,
    // for even ones.
    ORVU_FACEDB_ITEM_S who{};
    strcpy(who.szIdNum, "ID00042");
    strcpy(who.szName, "Ann");
    who.s32Gender = 1;
    who.s32Birthday = 19900101;
    // Must not show up in a result: the path stored is the one passed as the second argument, as
    // the check of record 11 confirms.
    strcpy(who.szPath, "/data/facedb/ignored.jpg");
    for (uint32_t i = 0; i < 201; i++) {
        const std::string pic = "/data/face_result/Face_" + std::to_string(i) + ".jpg";
        Touch(pic);
        // The add with i = 200 meets 200 stored results, drops ids 0 to 9 and then stores its own:
        // 200 - 10 + 1 = 191.
        ASSERT_EQ(FACE_RESULT_Add(i % 2 ? &who : nullptr, pic.c_str()), 0);
    }
    // The first and last of the dropped ids, and below the oldest and newest of those kept.
    for (uint32_t i : {0u, 9u})
        EXPECT_FALSE(ipctest::FileExists(root_("/data/face_result/Face_" + std::to_string(i) + ".jpg"))) << i;
    for (uint32_t i : {10u, 200u})
        EXPECT_TRUE(ipctest::FileExists(root_("/data/face_result/Face_" + std::to_string(i) + ".jpg"))) << i;
    EXPECT_EQ(FACE_RESULT_GetNextId(), 201u);
    FACE_RESULT_PAGE_S page{};
    // Id 9 was dropped, so starting there is an error and not an empty page. Id 10 is now the
    // oldest; pages run towards older ids, so starting there yields that one result.
    ORVU_RESULT_QUERY_S q = Query(5, 9);
    EXPECT_EQ(FACE_RESULT_Inq(&q, &page), -1);
    q = Query(5, 10);
    EXPECT_EQ(FACE_RESULT_Inq(&q, &page), 1);
    EXPECT_EQ(page.astItem[0].u32Id, 10u);
    q = Query(5);
    EXPECT_EQ(FACE_RESULT_Inq(&q, &page), 191);
    EXPECT_EQ(page.u32Total, 191u);
    EXPECT_EQ(page.astItem[0].u32Id, 200u);
    // Results are saved by the sync thread, not by the add, so the stop is needed to get the last
    // of them into the file before it is read.
    FACE_RESULT_Stop();
    std::vector<std::string> file = Read("face", kFace);
    ASSERT_EQ(file.size(), 192u);
    // A result header has 16 bytes and a face record 124: 16 + 124 * 191 = 23700.
    EXPECT_EQ(file[0],
              "magic=637678 count=191 dropped=10 next_id=201 size=" + std::to_string(16 + 124 * 191));
    // Record 10 (a stranger: id number to birthday zero), record 11 recognised.
    EXPECT_EQ(Field(file[1], "id"), "10");
    EXPECT_EQ(Field(file[1], "stranger"), "1");
    EXPECT_EQ(Field(file[1], "idnum"), "");
    EXPECT_EQ(Field(file[1], "path"), "/data/face_result/Face_10.jpg");
    EXPECT_EQ(file[2].substr(0, file[2].find(" path=")), "idnum=ID00042 name=Ann gender=1 birthday=19900101");
    EXPECT_EQ(Field(file[2], "path"), "/data/face_result/Face_11.jpg");
    EXPECT_EQ(Field(file[2], "stranger"), "0");
    EXPECT_NE(Field(file[2], "time"), "0");
}

// A damaged file's picture paths outside the store's folder: a drop keeps
// those files.
TEST_F(OrvuStore, DropsDeleteOnlyTheirOwnPictures) {
    // Both files are created because a start drops results whose picture is missing. All 200
    // records have to survive the load, or the add below would not meet a full store.
    ipctest::MakeDirs(root_("/data/car_result"));
    ipctest::MakeDirs(root_("/opt/config"));
    ASSERT_TRUE(ipctest::WriteFile(root_("/opt/config/keep.json"), "{}"));
    Touch(Picture(0));
    // In order: a path elsewhere, one that begins with the store's folder but climbs out of it,
    // the folder itself, and a real picture. As records 0 to 3 they all fall among the ten that
    // are dropped.
    const std::string paths[] = {"/opt/config/keep.json", "/data/car_result/../../opt/config/keep.json",
                                 "/data/car_result", Picture(0)};
    std::string file;
    auto le = [&](uint32_t w) {
        for (int i = 0; i < 4; i++)
            file += char(w >> (8 * i));
    };
    // The header words: magic, count 200, nothing dropped yet, next id 200.
    le(0x00637678);
    le(200);
    le(0);
    le(200);
    for (uint32_t i = 0; i < 200; i++) {
        // A car record has 108 bytes: the plate at 0, the path at 32 and the id at 104 with its
        // low byte first. Everything else stays zero, and records from 4 on have an empty path,
        // which a start accepts.
        std::string rec(108, '\0');
        rec.replace(0, 5, "ABCDE");
        const std::string path = i < 4 ? paths[i] : "";
        rec.replace(32, path.size(), path);
        rec[104] = char(i);
        rec[105] = char(i >> 8);
        file += rec;
    }
    ASSERT_TRUE(ipctest::WriteFile(root_(kCar), file));
    ASSERT_EQ(CAR_RESULT_Start(), 0);
    // The 201st result sets off the drop. A known plate goes in as the first argument, an unknown
    // one as the third.
    ASSERT_EQ(CAR_RESULT_Add(nullptr, nullptr, "FGHIJ"), 0);
    EXPECT_TRUE(ipctest::FileExists(root_("/opt/config/keep.json")));
    EXPECT_TRUE(ipctest::FileExists(root_("/data/car_result")));
    EXPECT_FALSE(ipctest::FileExists(root_(Picture(0))));
    CAR_RESULT_Stop();
    // The file came with 200 records and keeps that length, 16 + 108 * 200 = 21616, although count
    // is now 191.
    EXPECT_EQ(Read("car", kCar)[0],
              "magic=637678 count=191 dropped=10 next_id=201 size=" + std::to_string(16 + 108 * 200));
}

// Pages of 5 over 12 car results, newest first: next id = last id - 1, and
// the page that reaches the oldest says END; following them sees each once.
TEST_F(OrvuStore, ResultPagesFollowTheirNextIds) {
    ASSERT_EQ(CAR_RESULT_Start(), 0);
    // Every third result is a known plate (ids 0, 3, 6, 9), the other eight are strangers.
    for (uint32_t i = 0; i < 12; i++) {
        Touch(Picture(i));
        const std::string plate = "PLATE" + std::to_string(i);
        ASSERT_EQ(CAR_RESULT_Add(i % 3 ? nullptr : plate.c_str(), Picture(i).c_str(),
                                 i % 3 ? plate.c_str() : nullptr),
                  0);
    }
    // The next id is the last id less one even if that result doesn't match: known plates 9 6 3
    // give 2, and the page from 2 finds 0. The end depends on matches alone: the eight strangers
    // stop at id 1 and report END although id 0 exists. A type that fits nothing gives an empty
    // page and total 0, not an error.
    struct Case {
        uint32_t type, count;
        std::vector<uint32_t> firstPage;
        uint32_t total, nextId;
        std::vector<uint32_t> all;
    } cases[] = {
        {0, 5, {11, 10, 9, 8, 7}, 12, 6, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {1, 3, {9, 6, 3}, 4, 2, {9, 6, 3, 0}},  // known plates: ids 0, 3, 6, 9
        {2, 8, {11, 10, 8, 7, 5, 4, 2, 1}, 8, ORVU_RESULT_END_ID, {11, 10, 8, 7, 5, 4, 2, 1}},
        {0,
         12,
         {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         12,
         ORVU_RESULT_END_ID,
         {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {7, 5, {}, 0, ORVU_RESULT_END_ID, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " count " + std::to_string(c.count));
        ORVU_RESULT_QUERY_S q = Query(c.count, 0, c.type);
        CAR_RESULT_PAGE_S page{};
        ASSERT_EQ(CAR_RESULT_Inq(&q, &page), int(c.total));
        EXPECT_EQ(q.u32StartId, 12u);  // a first page starts at the store's next id
        EXPECT_EQ(page.u32Total, c.total);
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < page.u32Count; i++)
            ids.push_back(page.astItem[i].u32Id);
        EXPECT_EQ(ids, c.firstPage);
        EXPECT_EQ(page.u32NextId, c.nextId);
        // A full page doesn't mean that more follow, so the loop goes by the END marker and not by
        // the count. The limit of 20 rounds keeps a wrong next id from looping forever.
        for (int round = 0; round < 20 && page.u32NextId != ORVU_RESULT_END_ID; round++) {
            q.u32StartId = page.u32NextId;
            page = CAR_RESULT_PAGE_S{};
            ASSERT_GE(CAR_RESULT_Inq(&q, &page), 0);
            for (uint32_t i = 0; i < page.u32Count; i++)
                ids.push_back(page.astItem[i].u32Id);
        }
        // Shows that the loop ended at the marker and not at its round limit.
        EXPECT_EQ(page.u32NextId, ORVU_RESULT_END_ID);
        EXPECT_EQ(ids, c.all);
    }
    CAR_RESULT_PAGE_S page{};
    ORVU_RESULT_QUERY_S q = Query(5, 0, 1);
    ASSERT_EQ(CAR_RESULT_Inq(&q, &page), 4);
    EXPECT_STREQ(page.astItem[0].szPlate, "PLATE9");
    EXPECT_EQ(page.astItem[0].u32Stranger, 0u);
    EXPECT_STREQ(page.astItem[0].szPath, Picture(9).c_str());
}

TEST_F(OrvuStore, ResultQueriesRefuseBadArguments) {
    ASSERT_EQ(CAR_RESULT_Start(), 0);
    // Without either plate there is nothing to store. The refused add takes no id either: the
    // three below get 0 to 2, which the "a later page" case relies on.
    ASSERT_EQ(CAR_RESULT_Add(nullptr, nullptr, nullptr), -1);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(CAR_RESULT_Add(nullptr, nullptr, "ABCDE"), 0);
    CAR_RESULT_PAGE_S page{};
    // The query values are type, start time, stop time, count and start id. Bad arguments give -1,
    // while a valid time range without results gives 0. Starting at id 1 finds ids 1 and 0, hence
    // 2. END itself is refused as a start id, so a caller must stop there.
    struct Case {
        const char *name;
        ORVU_RESULT_QUERY_S q;
        int want;
    } cases[] = {
        {"start equals stop", {0, 100, 100, 5, 0}, -1},
        {"start after stop", {0, 200, 100, 5, 0}, -1},
        {"count 0", {0, 0, 0xFFFFFFFFu, 0, 0}, -1},
        {"start id past the newest", {0, 0, 0xFFFFFFFFu, 5, 4}, -1},
        {"the end marker as start id", {0, 0, 0xFFFFFFFFu, 5, ORVU_RESULT_END_ID}, -1},
        {"times before every result", {0, 1, 2, 5, 0}, 0},
        {"a later page", {0, 0, 0xFFFFFFFFu, 5, 1}, 2},
    };
    // Not const, as the query call may write the start id and the count back into its argument.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CAR_RESULT_Inq(&c.q, &page), c.want);
    }
    EXPECT_EQ(CAR_RESULT_Inq(nullptr, &page), -1);
    ORVU_RESULT_QUERY_S q = Query(50);
    EXPECT_EQ(CAR_RESULT_Inq(&q, nullptr), -1);
    ASSERT_EQ(CAR_RESULT_Inq(&q, &page), 3);
    EXPECT_EQ(q.u32Count, 20u);
}

// At restart a result whose picture vanished is dropped; a car result
// stored without a picture is kept.
TEST_F(OrvuStore, VanishedPicturesLeaveAtRestart) {
    ASSERT_EQ(CAR_RESULT_Start(), 0);
    for (uint32_t i = 0; i < 3; i++) {
        Touch(Picture(i));
        ASSERT_EQ(CAR_RESULT_Add(nullptr, Picture(i).c_str(), "ABCDE"), 0);
    }
    ASSERT_EQ(CAR_RESULT_Add("FGHIJ", nullptr, nullptr), 0);
    CAR_RESULT_Stop();
    // Done while the store is stopped, because the pictures are looked for when it starts.
    ASSERT_EQ(remove(root_(Picture(1)).c_str()), 0);
    ASSERT_EQ(CAR_RESULT_Start(), 0);
    CAR_RESULT_PAGE_S page{};
    ORVU_RESULT_QUERY_S q = Query(20);
    ASSERT_EQ(CAR_RESULT_Inq(&q, &page), 3);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < page.u32Count; i++)
        ids.push_back(page.astItem[i].u32Id);
    // Id 1 went with its picture; id 3 never had one and stays.
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 2, 0}));
    // The next id is kept through the drop and isn't worked out from the three results left.
    EXPECT_EQ(CAR_RESULT_GetNextId(), 4u);
    CAR_RESULT_Stop();
    std::vector<std::string> file = Read("car", kCar);
    ASSERT_EQ(file.size(), 4u);
    EXPECT_EQ(Field(file[0], "count"), "3");
    // The file runs from old to new, so its third record is id 3, the one without a picture.
    EXPECT_EQ(Field(file[3], "path"), "");
    EXPECT_EQ(Field(file[3], "plate"), "FGHIJ");
}

// The sync threads exist while their stores run; a burst of adds costs at
// most one save per period (200 ms), and stop saves what is left.
TEST_F(OrvuStore, SyncThreadsSaveAtMostOncePerPeriod) {
    // Gives the thread names, one per line. getpid() is taken here because /proc/self inside the
    // shell command means the shell's side and not the test.
    auto threads = [] {
        return ipctest::Shell("cat /proc/self/task/*/comm 2>/dev/null; cat /proc/" +
                              std::to_string(getpid()) + "/task/*/comm");
    };
    ASSERT_EQ(FACE_RESULT_Start(), 0);
    ASSERT_EQ(CAR_RESULT_Start(), 0);
    const std::string names = threads();
    EXPECT_NE(names.find("FaceResultSync\n"), std::string::npos) << names;
    EXPECT_NE(names.find("CarResultSync\n"), std::string::npos) << names;

    // Only the difference is used below, so saves made during the start don't count.
    const uint32_t before = CAR_RESULT_GetSaveCount();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(CAR_RESULT_Add(nullptr, nullptr, ("PLATE" + std::to_string(i)).c_str()), 0);
    ASSERT_TRUE(ipctest::WaitFor([&] { return CAR_RESULT_GetSaveCount() > before; }, 30s));
    // Read before the clock, so that the measured time covers every save counted. The division
    // rounds down and the + 1 allows for a save in the period just begun: 450 ms make 2 periods
    // and permit 3 saves.
    const uint32_t saves = CAR_RESULT_GetSaveCount() - before;
    const auto periods = (std::chrono::steady_clock::now() - t0) / 200ms;
    EXPECT_LE(saves, uint32_t(periods) + 1) << "saves in " << periods << " periods";
    EXPECT_EQ(Field(Read("car", kCar)[0], "count"), "50");

    // Nothing new: no save.
    const uint32_t idle = CAR_RESULT_GetSaveCount();
    // Two and a half periods, long enough for a needless save to show.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(CAR_RESULT_GetSaveCount(), idle);

    // Added just before the stop: saved by the stop.
    ASSERT_EQ(CAR_RESULT_Add(nullptr, nullptr, "LASTONE"), 0);
    CAR_RESULT_Stop();
    FACE_RESULT_Stop();
    // 13 is the length of "plate=LASTONE"; the newest result is the last record in the file.
    EXPECT_EQ(Read("car", kCar).back().substr(0, 13), "plate=LASTONE");
    const std::string after = threads();
    // The common tail of both thread names, so one search covers both. The threads must have ended
    // by the time the stops return.
    EXPECT_EQ(after.find("ResultSync"), std::string::npos) << after;
}

// A web thread adds and pages while the stores stop and start again: every
// call either works or says the store is stopped.
TEST_F(OrvuStore, CallsDuringStopAndStart) {
    std::atomic<bool> done{false};
    // Counts the adds that reported success, to be compared with the store's next id at the end.
    std::atomic<int> worked{0};
    std::thread web([&] {
        CAR_RESULT_PAGE_S cp;
        CAR_DB_PAGE_S dp;
        while (!done) {
            // Built anew each round, since a query call may write the start id and count back into
            // it.
            ORVU_RESULT_QUERY_S q{0, 0, 0xFFFFFFFFu, 20, 0};
            CAR_DB_QUERY_S dq{0, 20, 0, {}};
            if (CAR_RESULT_Add(nullptr, nullptr, "WEBPLATE") == 0)
                worked++;
            // The results of these calls are ignored, as a stop can come between any two of them.
            CAR_RESULT_Inq(&q, &cp);
            CAR_DB_Inq(&dq, &dp);
            CAR_DB_Add("WEB01");
            CAR_DB_Cmp("WEB01");
            CAR_DB_Del("WEB01");
            CAR_RESULT_GetNextId();
        }
    });
    // Each round gives the web thread about 5 ms with both stores running, then stops them while
    // its calls may still be under way.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(CAR_DB_Start(), 0);
        ASSERT_EQ(CAR_RESULT_Start(), 0);
        std::this_thread::sleep_for(5ms);
        CAR_RESULT_Stop();
        CAR_DB_Stop();
    }
    done = true;
    // Joined before the count is read, so that no add is still in progress.
    web.join();
    ASSERT_EQ(CAR_RESULT_Start(), 0);
    // Ids start at 0 and each successful add takes one, so the next id equals their number, even
    // after drops at the 200 limit. An add that reported success but missed the save at a stop
    // would make the next id too small here.
    EXPECT_EQ(CAR_RESULT_GetNextId(), uint32_t(worked.load()));
}

}  // namespace
