// The apk toolchain and the workers' application and archive steps with the
// real outside tools: Debian's apktool under java, aapt, signapk and unzip,
// on fixture APKs that aapt builds from small source trees and keys that
// openssl makes; apksigner checks the signatures.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "worker_fixture.h"

namespace {

using tailorix_test::DriverRun;
using tailorix_test::Env;
using tailorix_test::kPackEnd;
using tailorix_test::shell;

// Built once for the whole run: the APKs and one key pair per class.
const QString &shared() {
    // Being static, the folder lasts until the program ends and is then removed with its contents,
    // so tests may copy from it at any time but should not change it.
    static QTemporaryDir dir(QDir::tempPath() + "/tailorix-apk-XXXXXX");
    // The lambda runs at the first call, and its result is kept. After a failed build later
    // callers do not try again; they fail at the check of "made" below, each within its own test.
    static bool made = [] {
        const QString d = dir.path();
        auto r = shell(QStringLiteral("'%1/pc/tailorix/backend/tests/apk_fixture/make_apks.sh' '%2/apks'")
                           .arg(QStringLiteral(TAILORIX_SOURCE_DIR), d));
        if (r.exitCode != 0) {
            ADD_FAILURE() << r.err.toStdString();
            return false;
        }
        // Each key gets a self-signed certificate whose CN is the name of its class, which is how
        // signer() tells the keys apart later. The private key is turned into unencrypted DER, the
        // form signapk reads. Without "exit 1" the loop would report just the status of its last
        // round.
        r = shell(QStringLiteral(
                      "mkdir -p keys && for k in platform testkey shared media releasekey; do "
                      "openssl req -x509 -newkey rsa:2048 -nodes -keyout $k.key -out keys/$k.x509.pem "
                      "-days 3650 -subj /CN=$k 2>/dev/null && "
                      "openssl pkcs8 -topk8 -outform DER -nocrypt -in $k.key -out keys/$k.pk8 || exit 1; "
                      "done"),
                  d);
        if (r.exitCode != 0) {
            ADD_FAILURE() << r.err.toStdString();
            return false;
        }
        return true;
    }();
    EXPECT_TRUE(made);
    // The function returns a reference, so the path needs an object that outlives the call.
    static const QString path = dir.path();
    return path;
}

// Takes a full path, for files outside the test folder such as the shared APKs. A file that cannot
// be opened gives the same empty array as an empty file.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A driver answer: its values, each JSON, one blank between them.
QJsonArray answer(const QString &out) {
    // Without a blank indexOf() gives -1, and left(-1) returns the whole line, so a bare "-1"
    // becomes [-1]. With one, the rest is parsed as a single JSON object: 0 {"iconPath":"x"}
    // becomes [0, {...}]. Text that is not an object gives an empty one.
    const QString line = out.trimmed();
    const int blank = line.indexOf(' ');
    QJsonArray values{line.left(blank).toInt()};
    if (blank > 0) {
        values.append(QJsonDocument::fromJson(line.mid(blank + 1).toUtf8()).object());
    }
    return values;
}

// Asking for a path builds the shared APKs and keys if no test has done so yet.
QString apk(const char *name) {
    return shared() + "/apks/" + name + ".apk";
}

// Each test works on its own copies of the shared APKs and keys, runs the backend as a worker or
// through the driver, and then inspects the files, the log and the certificates.
class ApkStepsTest : public tailorix_test::TailorixWorkerTest {
protected:
    void SetUp() override {
        TailorixWorkerTest::SetUp();
        // apktool's framework folder stays inside the test folder.
        env_["_JAVA_OPTIONS"] = "-Duser.home=" + at("home");
        // The keys are copied into both folders. A test may then delete one, as the releasekey
        // test does, without harm to the shared pair or to other tests.
        const QString keys = shared() + "/keys";
        for (const char *k : {"platform", "testkey", "shared", "media", "releasekey"}) {
            for (const char *ext : {".x509.pem", ".pk8"}) {
                // QFile::copy() does not create folders. Making security/default makes security/
                // too, and repeating it in later rounds does nothing.
                QDir().mkpath(at("security/default"));
                ASSERT_TRUE(
                    QFile::copy(keys + "/" + k + ext, at(QStringLiteral("security/default/") + k + ext)));
                ASSERT_TRUE(QFile::copy(keys + "/" + k + ext, at(QStringLiteral("security/") + k + ext)));
            }
        }
    }
    // QFile::copy() refuses to overwrite, so the target must not exist yet. Missing folders on the
    // way to it are made first.
    void copyApk(const char *name, const QString &rel) {
        QDir().mkpath(QFileInfo(at(rel)).path());
        ASSERT_TRUE(QFile::copy(apk(name), at(rel))) << rel.toStdString();
    }
    // The subject of the certificate that signs the APK, or the reason none does.
    QString signer(const QString &path) {
        // The error stream is joined to the output so that the reason for a rejected signature
        // ends up in the returned text.
        const auto r = shell(QStringLiteral("apksigner verify --print-certs '%1' 2>&1").arg(path));
        if (r.exitCode != 0) {
            return QStringLiteral("unsigned: ") + QString::fromUtf8(r.out);
        }
        const QRegularExpressionMatch m =
            QRegularExpression("Signer #1 certificate DN: (.*)\n").match(QString::fromUtf8(r.out));
        // From "Signer #1 certificate DN: CN=testkey" this returns "CN=testkey". If apksigner's
        // wording does not match, its whole output is returned, so that the failed comparison
        // shows it.
        return m.hasMatch() ? m.captured(1) : QString::fromUtf8(r.out);
    }
    DriverRun work(const QStringList &args) { return worker(args, env_); }
    DriverRun call(const QStringList &args) {
        return runTool("tailorix-backend", QStringList{"call"} + args, env_);
    }

    // Handed to the backend by both work() and call(). A Java VM reads _JAVA_OPTIONS by itself, so
    // the setting reaches the java processes without a change to their command lines.
    Env env_;
};

// Packs twice: first with all keys known, where each application must carry the certificate of its
// class, then with the launcher missing from the key maps, where the pack must fail and leave the
// installed launcher as it was.
TEST_F(ApkStepsTest, UnpackDecodesTheSystemApplicationsAndPackReinstallsThemSigned) {
    write("SYS/build.prop", "ro.build.version.release=4.4.2\n");
    copyApk("framework-res", "SYS/framework/framework-res.apk");
    copyApk("SettingsProvider", "SYS/priv-app/SettingsProvider.apk");
    copyApk("Browser", "SYS/app/Browser.apk");
    copyApk("Launcher2", "SYS/priv-app/Launcher2.apk");
    write("VEN/etc/vendor.conf", "x=1\n");
    makeImage("IMG",
              {{"system.PARTITION", sparseOf("SYS", "32M")}, {"vendor.PARTITION", sparseOf("VEN", "8M")}});

    // Both commands go to one worker, separated by "--", so the pack still has the image version
    // that the unpack read.
    DriverRun r = work({"unpack", "--depth", "0x600", "IMG", "--", "pack", "--depth", "0x600", "OUT"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("UnpackSuccess()\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(kPackEnd)) << r.out.toStdString();
    const QString integers = at("tmp/level2/apk/SettingsProvider/res/values/integers.xml");
    // Reading the value as XML shows that real decoding took place, since an APK stores its
    // resources in binary form. The value is compared besides the exit code because string() of a
    // node that is not there is just an empty text.
    const auto xml =
        shell(QStringLiteral("xmllint --xpath 'string(//integer[@name=\"def_screen_brightness\"])' '%1'")
                  .arg(integers));
    EXPECT_EQ(xml.exitCode, 0) << xml.err.toStdString();
    EXPECT_EQ(xml.out.trimmed(), "102");
    EXPECT_TRUE(log().contains("]:System Version: 4.4.2\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("]:Cmd: java -jar apktool.jar d -f \"%1\" -o \"%2\"\n")
                                   .arg(at("tmp/level2/system/priv-app/SettingsProvider.apk"),
                                        at("tmp/level2/apk/SettingsProvider"))));
    // Browser's class in the key map is testkey; the launcher's is shared.
    EXPECT_EQ(signer(at("tmp/level2/system/app/Browser.apk")), "CN=testkey");
    EXPECT_EQ(signer(at("tmp/level2/system/priv-app/Launcher2.apk")), "CN=shared");
    EXPECT_EQ(signer(at("tmp/level2/system/priv-app/SettingsProvider.apk")), "CN=platform");
    // No file with this suffix may stay beside the application once it has been replaced.
    EXPECT_FALSE(exists("tmp/level2/system/app/Browser.apk.new~"));

    // An application the key map does not know is never signed.
    // (A pack of its own has no image version: it reads the older map.)
    for (const char *map : {"res/KeyMap_4.3.db", "res/KeyMap.db"}) {
        ASSERT_EQ(
            shell(QStringLiteral("sqlite3 %1 \"DELETE FROM keymap WHERE apk_name='Launcher2'\"").arg(map),
                  root())
                .exitCode,
            0);
    }
    // These are the bytes of the launcher signed by the first pack, not of the fixture, so the
    // comparison at the end also notices an unsigned replacement.
    const QByteArray before = read("tmp/level2/system/priv-app/Launcher2.apk");
    // With the old log gone, the line looked for below must come from the second pack.
    QDir(at("log")).removeRecursively();
    r = work({"pack", "--depth", "0x400", "OUT"});
    ASSERT_NE(r.exitCode, -1) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith("SendErrorMessage(\"Fail to pack system apk \")\n")) << r.out.toStdString();
    // The double slash belongs to the path as it is logged, so it has to stay in the expected
    // text.
    EXPECT_TRUE(
        log().contains(QStringLiteral("]:Not generate %1\n").arg(at("tmp/level2/apk//sign/Launcher2.apk"))))
        << log().toStdString();
    EXPECT_EQ(read("tmp/level2/system/priv-app/Launcher2.apk"), before);
}

// The key follows from the file name: GoogleBackupTransport.apk gets platform, another application
// releasekey. Subfolders are searched as well, while the suffix is matched by case, so X.APK is
// passed over.
TEST_F(ApkStepsTest, SignApksUsesThePlatformKeyForTheBackupTransportOnly) {
    copyApk("GoogleBackupTransport", "DIR/GoogleBackupTransport.apk");
    copyApk("Other", "DIR/sub/Other.apk");
    copyApk("Other", "DIR/X.APK");
    const DriverRun r = work({"op", "signApks", "DIR"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(signer(at("DIR/GoogleBackupTransport.apk")), "CN=platform");
    EXPECT_EQ(signer(at("DIR/sub/Other.apk")), "CN=releasekey");
    // The fixture APK carries no signature, so an untouched copy is reported as unsigned; the
    // comparison of bytes that follows rules out any other change.
    EXPECT_TRUE(signer(at("DIR/X.APK")).startsWith("unsigned"));
    EXPECT_EQ(read("DIR/X.APK"), fileBytes(apk("Other")));
    // The signed file first appears beside the original with "_sign" in its name and must be gone
    // once it has taken the original's place.
    EXPECT_FALSE(exists("DIR/GoogleBackupTransport_sign.apk"));
    EXPECT_FALSE(exists("DIR/sub/Other_sign.apk"));
}

TEST_F(ApkStepsTest, SignApksKeepsTheFileWhenNoSignedOneAppears) {
    copyApk("Other", "DIR/Other.apk");
    // Without its private key signapk cannot produce a file. The step still exits with 0, so the
    // log line and the unchanged bytes are what show the outcome.
    QFile::remove(at("security/releasekey.pk8"));
    const DriverRun r = work({"op", "signApks", "DIR"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(read("DIR/Other.apk"), fileBytes(apk("Other")));
    EXPECT_TRUE(log().contains(QStringLiteral("]:%1 not generate!\n").arg(at("DIR/Other_sign.apk"))))
        << log().toStdString();
}

TEST_F(ApkStepsTest, GetApkInfoReadsWhatAaptShowsAndExtractsTheIcon) {
    // Paths that a command line would split or redirect stay whole.
    for (const QString &name : {QStringLiteral("Browser.apk"), QStringLiteral("a \"q\" & b.apk")}) {
        SCOPED_TRACE(name.toStdString());
        copyApk("Browser", "in/" + name);
        mkdirs("icons");  // unzip makes the last folder only
        const QString path = at("in/" + name);
        const DriverRun r = call({"getApkInfo", path, at("icons/" + name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonArray a = answer(r.out);
        ASSERT_EQ(a.size(), 2) << r.out.toStdString();
        EXPECT_EQ(a[0].toInt(-9), 0);
        const QJsonObject info = a[1].toObject();
        // aapt is started with an argument list and no shell, so the name with quotes and an
        // ampersand reaches it whole. Its output is compared first, then fixed values, so that two
        // empty results cannot agree unnoticed.
        QProcess aapt;
        aapt.start("aapt", {"dump", "badging", path});
        ASSERT_TRUE(aapt.waitForFinished(60000));
        const QByteArray badging = aapt.readAllStandardOutput();
        EXPECT_TRUE(badging.contains("package: name='" + info["packageName"].toString().toUtf8() + "'"));
        EXPECT_TRUE(badging.contains("icon='" + info["iconPath"].toString().toUtf8() + "'"));
        EXPECT_EQ(info["packageName"].toString(), "com.android.browser");
        EXPECT_EQ(info["iconPath"].toString(), "res/drawable/icon.png");
        // Just the last part of res/drawable/icon.png is kept, so the icon lies directly in the
        // folder named in the call.
        QFile f(at("icons/" + name + "/icon.png"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Both rounds compare with in/Browser.apk, which the first round laid out, so that name
        // has to stay first in the list. The second file is a copy of the same APK.
        const auto unzip =
            shell(QStringLiteral("unzip -p '%1' res/drawable/icon.png").arg(at("in/Browser.apk")));
        EXPECT_EQ(f.readAll(), unzip.out);
        EXPECT_FALSE(exists("info"));
    }
}

TEST_F(ApkStepsTest, IconsOfTheSystemApplications) {
    copyApk("Browser", "tmp/level2/system/app/Browser.apk");
    copyApk("Other", "tmp/level2/system/app/Other.apk");
    copyApk("Other", "tmp/level2/system/app/X.APK");
    // Here Sub.apk is a folder. Going by the name alone would take it for an application, so the
    // test checks that it gets no icon folder.
    copyApk("Other", "tmp/level2/system/app/Sub.apk/Inner.apk");
    DriverRun r = work({"op", "unpackApkIcons"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("true")) << r.out.toStdString();
    const auto unzip = shell(QStringLiteral("unzip -p '%1' res/drawable/icon.png").arg(apk("Browser")));
    // The icon folder is named after the file without its suffix, Browser.apk giving Browser.
    EXPECT_EQ(read("tmp/level2/appIcon/Browser/icon.png"), unzip.out);
    EXPECT_TRUE(exists("tmp/level2/appIcon/Other/icon.png"));
    EXPECT_FALSE(exists("tmp/level2/appIcon/X"));
    EXPECT_FALSE(exists("tmp/level2/appIcon/Sub"));

    // An application aapt cannot read ends the step with false.
    write("tmp/level2/system/app/Broken.apk", "not a zip");
    // One unreadable file among readable ones is enough to turn the answer to false.
    r = work({"op", "unpackApkIcons"});
    EXPECT_TRUE(r.out.contains("false")) << r.out.toStdString();
}

TEST_F(ApkStepsTest, ReadersAnswerAnUnreadableApkWithTheirLogLines) {
    write("bad.apk", "not a zip");
    struct Case {
        const char *function;
        QStringList extra;
        const char *line;
    };
    // getApkInfo needs a folder for the icon as a further argument, getApkPackageInfo does not,
    // hence the extra list.
    for (const Case &c : {Case{"getApkInfo", {"icons"}, "]:open Apk info Err!\n"},
                          Case{"getApkPackageInfo", {}, "]:open Apk apkpackageinfo Err!\n"}}) {
        SCOPED_TRACE(c.function);
        const DriverRun r = call(QStringList{c.function, at("bad.apk")} + c.extra);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(answer(r.out)[0].toInt(-9), -1) << r.out.toStdString();
        EXPECT_TRUE(log().contains(c.line)) << log().toStdString();
        // A file that does not exist gives the same -1 as an unreadable one; the two are told
        // apart by their log lines.
        const DriverRun missing = call(QStringList{c.function, at("none.apk")} + c.extra);
        EXPECT_EQ(answer(missing.out)[0].toInt(-9), -1);
        EXPECT_TRUE(log().contains(QStringLiteral("]:Err:%1 is not found!\n").arg(at("none.apk"))));
    }
    EXPECT_FALSE(exists("info"));
    EXPECT_FALSE(exists("apkpackageinfo"));
}

TEST_F(ApkStepsTest, BootAnimationExtractsOnlyInsideItsFolder) {
    write("SYS/build.prop", "ro.build.version.release=4.4.2\n");
    mkdirs("SYS/media");
    // Python's zipfile stores entry names as given, which allows "../x" and "/abs". The link entry
    // is marked as made on Unix, so that the upper 16 bits of its attributes count as a file mode,
    // and it comes before "lnk/evil", which would otherwise have no link to pass through.
    const auto zip = shell(QStringLiteral(R"(/usr/bin/python3 - <<'X'
import stat, zipfile
z = zipfile.ZipFile("SYS/media/bootanimation.zip", "w")
z.writestr("desc.txt", "480 800 30\n")
z.writestr("part0/0001.png", "png")
z.writestr("../x", "up")
z.writestr("/abs", "abs")
link = zipfile.ZipInfo("lnk")
link.create_system = 3
link.external_attr = (stat.S_IFLNK | 0o777) << 16
z.writestr(link, "../../..")
z.writestr("lnk/evil", "through the link")
z.close()
X
)"),
                           root());
    ASSERT_EQ(zip.exitCode, 0) << zip.err.toStdString();
    write("VEN/etc/vendor.conf", "x=1\n");
    makeImage("IMG",
              {{"system.PARTITION", sparseOf("SYS", "16M")}, {"vendor.PARTITION", sparseOf("VEN", "8M")}});
    const DriverRun r = work({"unpack", "--depth", "0x200", "IMG"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("LoadAnimation()\n")) << r.out.toStdString();
    EXPECT_EQ(read("tmp/level2/system/media/bootanimation/desc.txt"), "480 800 30\n");
    EXPECT_EQ(read("tmp/level2/system/media/bootanimation/part0/0001.png"), "png");
    // Nothing of the archive lands anywhere but in its folder.
    const auto found = shell(QStringLiteral("find '%1' \\( -name evil -o -name abs -o -name x \\) | "
                                            "grep -v '/tmp/level2/system/media/bootanimation/'; "
                                            "find '%1' -name evil; ls /abs 2>/dev/null")
                                 .arg(QFileInfo(root()).path()));
    // The search starts one folder above the test folder, to catch a file that climbed out of it.
    // Files x and abs may lie inside the extraction folder, which grep drops from the list; evil
    // may not exist even there, so it is searched for again without that filter.
    EXPECT_EQ(found.out, "");
    // isFile() follows links, and "../../.." seen from the extraction folder is tmp/level2, a
    // folder. A true answer therefore means that the entry was written as a plain file.
    EXPECT_TRUE(QFileInfo(at("tmp/level2/system/media/bootanimation/lnk")).isFile());
    EXPECT_TRUE(
        log().contains("]:run 7z.exe x -y -o./tmp/level2/system/media/bootanimation "
                       "./tmp/level2/system/media/bootanimation.zip\n"))
        << log().toStdString();
}

TEST_F(ApkStepsTest, WifiModulesSayWhetherTheImageBringsItsConfiguration) {
    mkdirs("tmp/level2");
    // No archive is there yet. That counts as success, with the configuration reported as missing.
    DriverRun r = work({"op", "unpackWifiModules"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("WifiConfigEnable(false)\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("true")) << r.out.toStdString();

    const auto zip = shell(
        "mkdir -p w && cd w && echo '<wifi/>' > config.xml && echo m > 8189.ko && "
        "mkdir -p ../tmp/level1 && 7z a -tzip ../tmp/level1/wifi_modules.zip config.xml 8189.ko",
        root());
    ASSERT_EQ(zip.exitCode, 0) << zip.out.toStdString();
    // Now the archive holds config.xml, so the answer turns to true and the module is unpacked
    // beside it.
    r = work({"op", "unpackWifiModules"});
    EXPECT_TRUE(r.out.contains("WifiConfigEnable(true)\n")) << r.out.toStdString();
    EXPECT_EQ(read("tmp/level2/wifi_modules/8189.ko"), "m\n");

    // An archive without the configuration is a failure, and says nothing.
    ASSERT_EQ(shell("rm -rf tmp/level2/wifi_modules tmp/level1/wifi_modules.zip && cd w && "
                    "7z a -tzip ../tmp/level1/wifi_modules.zip 8189.ko",
                    root())
                  .exitCode,
              0);
    // The unpacked folder was removed as well, or the config.xml of the previous run would still
    // be found. The old archive had to go because "7z a" adds to an existing one and would have
    // kept its config.xml.
    r = work({"op", "unpackWifiModules"});
    EXPECT_FALSE(r.out.contains("WifiConfigEnable(")) << r.out.toStdString();
    EXPECT_TRUE(log().contains("]:Cannot find wifi config file!\n"));
}

}  // namespace
