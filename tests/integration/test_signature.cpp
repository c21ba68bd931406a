// Release signatures against the minisign tool as the outside peer: keys and signatures made by
// either side are read and checked by the other, and every kind of damage is refused.
#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>

#include "engine/QVRoot.h"
#include "fixtures/fixture_util.h"
#include "platform/signature.h"

namespace {

// The result of one child process. The code stays at -1 until a run sets it, and Exec also uses -1
// for a crash, so neither can pass for exit code 0 or for the exit code 1 that a refusal gives.
struct Outcome {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

// Runs a program with stdin fed (minisign reads its password from there when it is no
// terminal) and extra environment variables.
Outcome Exec(const QString& program, const QStringList& args, const QByteArray& input = {},
             const QStringList& env = {}) {
  // The password variable is unset for each child, so a value in the developer's own environment
  // can't reach the tools. Tests that need it pass it in env, and that works only if fixture::run
  // lets environment win over unset.
  fixture::RunOptions options;
  options.timeoutMs = 120000;
  options.input = input;
  options.unset = {"QVPUBLISH_KEY_PASSWORD"};
  // Split at the first '=' only: the name is the part before it, and the value keeps any later
  // '='. "A=b=c" becomes A and "b=c".
  for (const QString& kv : env)
    options.environment.append({kv.section('=', 0, 0), kv.section('=', 1)});
  const fixture::ProcessResult r = fixture::run(program, args, options);
  // A crash must not count as a refusal. Tests that expect code 1 would otherwise be met by a
  // program that died with that code.
  return {r.crashed ? -1 : r.exitCode, r.out, r.err};
}

// The path comes from the environment of the test run and is empty when QV_QVPUBLISH is not set.
QString Qvpublish() {
  return qEnvironmentVariable("QV_QVPUBLISH");
}

// Reads a key file or records a failure with the parser's reason. ASSERT can't be used in a
// function that returns a value, so the test goes on with a default key, and its later checks may
// fail as a consequence.
platform::PublicKey PublicKeyOf(const QString& path) {
  QString why;
  const auto key = platform::parsePublicKey(fixture::readFile(path), &why);
  EXPECT_TRUE(key) << why.toStdString();
  return key.value_or(platform::PublicKey{});
}

// Works like PublicKeyOf: a file that doesn't parse is a recorded failure, and the caller gets a
// default signature to go on with.
platform::Signature SignatureOf(const QString& path) {
  QString why;
  const auto sig = platform::parseSignature(fixture::readFile(path), &why);
  EXPECT_TRUE(sig) << why.toStdString();
  return sig.value_or(platform::Signature{});
}

// Direction one: minisign makes the key pair and the signature, and our parsers, verify functions
// and qvpublish have to accept them. Then our code signs with minisign's secret key and minisign
// checks that.
TEST(Signature, MinisignKeysAndSignaturesVerifyInOurs) {
  struct Case {
    const char* name;
    bool legacy;
    bool encrypted;
  };
  const Case cases[] = {
      {"prehashed, key without password", false, false},
      {"legacy, key without password", true, false},
      {"prehashed, encrypted key", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir dir;
    const QString pub = dir.file("k.pub"), sec = dir.file("k.key"),
                  data = dir.file("QVUpdate8.inf");
    // The newline ends the line minisign reads and is not part of the password, so parseSecretKey
    // below gets "correct horse" without it. Key generation asks twice, hence pw + pw there and a
    // single pw for signing.
    const QByteArray pw = "correct horse\n";
    QStringList gen{"-G", "-p", pub, "-s", sec};
    // With -W minisign makes a key without a password and asks for none. Signing needs the same
    // flag for such a key.
    if (!c.encrypted) gen << "-W";
    ASSERT_EQ(Exec("minisign", gen, c.encrypted ? pw + pw : QByteArray()).code, 0);
    fixture::writeFile(data, "[update]\nnewbuild=8.1.0.0\n");
    // The trusted comment is given in full because minisign's default holds the current time, and
    // the checks below compare exact fields.
    QStringList signArgs{
        "-S", "-s", sec, "-m", data, "-t", "timestamp:1700000000\tfile:QVUpdate8.inf"};
    if (c.legacy) signArgs << "-l";
    if (!c.encrypted) signArgs << "-W";
    ASSERT_EQ(Exec("minisign", signArgs, c.encrypted ? pw : QByteArray()).code, 0);

    const platform::PublicKey key = PublicKeyOf(pub);
    const platform::Signature sig = SignatureOf(data + ".minisig");
    // The flag must come from the signature itself: -l gives the legacy form, which signs the
    // file's bytes directly and not their hash.
    EXPECT_EQ(sig.prehashed, !c.legacy);
    QString why;
    EXPECT_TRUE(platform::verify(fixture::readFile(data), sig, key, &why)) << why.toStdString();
    // The same check by path, so the in-memory route and the file route have to agree for both the
    // legacy and the prehashed form.
    EXPECT_TRUE(platform::verifyFile(data, sig, key, &why)) << why.toStdString();
    const auto fields = platform::parseTrustedComment(sig.trustedComment);
    EXPECT_EQ(fields.timestamp, 1700000000);
    EXPECT_EQ(fields.file, QString("QVUpdate8.inf"));

    // Our reader takes minisign's secret key and signs with it; minisign accepts the result.
    const auto secret =
        platform::parseSecretKey(fixture::readFile(sec), c.encrypted ? "correct horse" : "", &why);
    ASSERT_TRUE(secret) << why.toStdString();
    EXPECT_EQ(platform::publicKeyLine(secret->publicKey()), platform::publicKeyLine(key));
    const auto ours = platform::signFile(data, *secret, "timestamp:1\tfile:QVUpdate8.inf", "x");
    ASSERT_TRUE(ours);
    // Stored under its own name so that minisign's QVUpdate8.inf.minisig stays in place. The
    // qvpublish check below expects that one's timestamp, 1700000000, and not the 1 signed here.
    fixture::writeFile(dir.file("ours.minisig"), platform::signatureFile(*ours));
    const Outcome check =
        Exec("minisign", {"-V", "-p", pub, "-m", data, "-x", dir.file("ours.minisig")});
    EXPECT_EQ(check.code, 0) << check.err.toStdString();

    // qvpublish verify with the key line as minisign prints it, and with the key file.
    for (const QString& k : {platform::publicKeyLine(key), pub}) {
      const Outcome v = Exec(Qvpublish(), {"verify", data, "--pubkey", k});
      EXPECT_EQ(v.code, 0) << v.err.toStdString();
      EXPECT_EQ(v.out, "trusted comment: timestamp:1700000000\tfile:QVUpdate8.inf\n");
    }
  }
}

// Direction two: qvpublish makes the keys and signs, minisign verifies, and then minisign signs
// with our secret key and qvpublish verifies.
TEST(Signature, OurKeysAndSignaturesWorkWithMinisign) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted key" : "key without password");
    fixture::TempDir dir;
    const QString pub = dir.file("release.pub"), sec = dir.file("release.key");
    const QStringList env =
        encrypted ? QStringList{"QVPUBLISH_KEY_PASSWORD=s3cret pass"} : QStringList{};
    const Outcome gen = Exec(Qvpublish(), {"keygen", pub, sec}, {}, env);
    ASSERT_EQ(gen.code, 0) << gen.err.toStdString();
    // An exact comparison, so any group or other permission bit fails it. Qt reports the owner's
    // rights a second time as the User flags when the file belongs to the current user.
    EXPECT_EQ(QFile::permissions(sec),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(platform::secretKeyEncrypted(fixture::readFile(sec)), encrypted);
    // A second keygen never overwrites a key.
    EXPECT_EQ(Exec(Qvpublish(), {"keygen", pub, sec}, {}, env).code, 1);

    const QString data = dir.file("package.zip");
    fixture::writeFile(data, QByteArray(200000, 'z'));
    const Outcome sign = Exec(Qvpublish(), {"sign", data, "--key", sec, "--expires", "3"}, {}, env);
    ASSERT_EQ(sign.code, 0) << sign.err.toStdString();
    // Without -x minisign looks for package.zip.minisig, so this also checks the name qvpublish
    // gives the signature file.
    const Outcome v = Exec("minisign", {"-V", "-p", pub, "-m", data});
    EXPECT_EQ(v.code, 0) << v.err.toStdString();
    const auto fields =
        platform::parseTrustedComment(SignatureOf(data + ".minisig").trustedComment);
    // Both optionals must hold a value before the next line dereferences them. The test is for
    // presence, so a value of 0 would pass it.
    ASSERT_TRUE(fields.timestamp && fields.expires);
    // --expires counts days from the signature's own timestamp: 3 days are 3 * 86400 = 259200
    // seconds.
    EXPECT_EQ(*fields.expires - *fields.timestamp, 3 * 86400);
    EXPECT_EQ(fields.file, QString("package.zip"));

    // minisign signs with our secret key (its password on stdin).
    const QString other = dir.file("other.txt");
    fixture::writeFile(other, "text");
    QStringList signArgs{"-S", "-s", sec, "-m", other};
    if (!encrypted) signArgs << "-W";
    const Outcome ms = Exec("minisign", signArgs, encrypted ? "s3cret pass\n" : "");
    EXPECT_EQ(ms.code, 0) << ms.err.toStdString();
    const Outcome ours = Exec(Qvpublish(), {"verify", other, "--pubkey", pub});
    EXPECT_EQ(ours.code, 0) << ours.err.toStdString();

    if (encrypted) {
      const Outcome wrong =
          Exec(Qvpublish(), {"sign", other, "--key", sec}, {}, {"QVPUBLISH_KEY_PASSWORD=wrong"});
      EXPECT_EQ(wrong.code, 1);
      EXPECT_TRUE(wrong.err.contains("wrong password")) << wrong.err.toStdString();
      // No env is passed and Exec unsets the variable, so the password is really absent here. The
      // message has to name the variable to set, which tells this case from a wrong password.
      const Outcome none = Exec(Qvpublish(), {"sign", other, "--key", sec});
      EXPECT_EQ(none.code, 1);
      EXPECT_TRUE(none.err.contains("QVPUBLISH_KEY_PASSWORD")) << none.err.toStdString();
    }
  }
}

// One byte changed anywhere that the signatures cover, or another key, is refused.
TEST(Signature, DamageIsRefused) {
  const platform::SecretKey key = platform::generateKey();
  const platform::SecretKey other = platform::generateKey();
  const QByteArray data = "[update]\nnewbuild=8.2.0.0\n";
  const platform::Signature good = platform::sign(data, key, "timestamp:5\tfile:a.inf", "c");
  // The intact signature has to verify first. Otherwise the refusals below could come from a
  // broken setup and would prove nothing.
  ASSERT_TRUE(platform::verify(data, good, key.publicKey()));

  struct Case {
    const char* name;
    QByteArray data;
    platform::Signature sig;
    platform::PublicKey key;
    const char* why;
  };
  // The global signature covers the file signature as well as the trusted comment, so this one
  // flipped bit spoils both. The reason expected below is the file's, which means the file
  // signature has to be checked first.
  platform::Signature sigByte = good;
  sigByte.signature[17] ^= 1;
  // The file signature does not cover the comment, so only the global signature can reveal the
  // change from timestamp 5 to 6.
  platform::Signature comment = good;
  comment.trustedComment = "timestamp:6\tfile:a.inf";
  platform::Signature global = good;
  global.globalSignature[0] ^= 0x80;
  // With the id copied, the comparison of key ids passes, and the refusal has to come from the
  // signature check itself.
  platform::PublicKey sameIdOtherKey = other.publicKey();
  sameIdOtherKey.keyId = key.keyId;
  QByteArray dataByte = data;
  // Index 3 is the 'd' of "[update]", so the text becomes "[upUate]" with its length unchanged.
  dataByte[3] = 'U';
  const Case cases[] = {
      {"one byte of the file", dataByte, good, key.publicKey(), "does not match the file"},
      {"one byte of the signature", data, sigByte, key.publicKey(), "does not match the file"},
      {"the trusted comment", data, comment, key.publicKey(), "trusted comment"},
      {"the trusted comment's signature", data, global, key.publicKey(), "trusted comment"},
      {"another key", data, good, other.publicKey(), "another key"},
      {"another key under the same id", data, good, sameIdOtherKey, "does not match the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString why;
    EXPECT_FALSE(platform::verify(c.data, c.sig, c.key, &why));
    EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
    // The text form goes through the same checks.
    const auto reread = platform::parseSignature(platform::signatureFile(c.sig));
    // The damage is in values and not in the layout, so the text must still parse. The refusal is
    // left to verify.
    ASSERT_TRUE(reread);
    EXPECT_FALSE(platform::verify(c.data, *reread, c.key));
  }

  // Damaged files of each kind are refused by the parsers, not misread.
  const QByteArray sigText = platform::signatureFile(good);
  // A signature file has four lines: untrusted comment, signature, trusted comment, global
  // signature. The inputs below are empty, stop after one line, lack the fourth, cut the second to
  // 40 characters, or lose the prefix of the third.
  const QList<QByteArray> sigLines = sigText.split('\n');
  const QByteArray damaged[] = {
      "", "untrusted comment: x\n", sigLines[0] + "\n" + sigLines[1] + "\n" + sigLines[2] + "\n",
      sigLines[0] + "\n" + sigLines[1].left(40) + "\n" + sigLines[2] + "\n" + sigLines[3] + "\n",
      sigLines[0] + "\n" + sigLines[1] + "\n" + "comment: " + "\n" + sigLines[3] + "\n"};
  for (const QByteArray& d : damaged) EXPECT_FALSE(platform::parseSignature(d)) << d.toStdString();
  EXPECT_FALSE(platform::parsePublicKey("RWQ"));
  EXPECT_FALSE(
      platform::parsePublicKey(platform::publicKeyLine(key.publicKey()).toLatin1().left(50)));
  // One character of the secret key itself (the record's bytes 62 to 125).
  QByteArray secret = platform::secretKeyFile(key, "");
  // Skips the comment line, then goes 120 characters into the base64. Four characters hold three
  // bytes, so character 120 starts byte 90, inside the range named above. Swapping 'A' and 'B'
  // always changes the character and keeps the base64 valid, so decoding alone can't catch it.
  const qsizetype at = secret.indexOf('\n') + 1 + 120;
  secret[at] = secret[at] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(platform::parseSecretKey(secret, ""));
}

// The publisher's roots of trust and multi-key releases: every signature file is one that
// minisign verifies on its own, and a rotation that installations would refuse is not written.
TEST(Signature, RootsAndReleasesSignedByEachKeyVerifyWithMinisign) {
  fixture::TempDir dir;
  // a and b are root keys, r1 and r2 release keys. They are made without a password, since Exec
  // unsets the variable.
  for (const char* k : {"a", "b", "r1", "r2"}) {
    ASSERT_EQ(
        Exec(Qvpublish(), {"keygen", dir.file(QString(k) + ".pub"), dir.file(QString(k) + ".key")})
            .code,
        0);
  }
  const QString roots = dir.file("roots");
  const Outcome init =
      Exec(Qvpublish(), {"root", "init", roots, "--root-key", dir.file("a.pub"), "--release-key",
                         dir.file("r1.pub"), "--key", dir.file("a.key"), "--expires", "30"});
  ASSERT_EQ(init.code, 0) << init.err.toStdString();
  // Refused: signed by the new key alone, so the old root's key has not agreed.
  const QStringList rotate{"root",
                           "rotate",
                           roots,
                           "--root-key",
                           dir.file("b.pub"),
                           "--release-key",
                           dir.file("r1.pub"),
                           "--release-key",
                           dir.file("r2.pub"),
                           "--release-threshold",
                           "2"};
  // Key a is the only root key of version 1, so a rotation to b needs a's signature too. b alone
  // must be turned down, with no version 2 file left behind.
  const Outcome alone = Exec(Qvpublish(), rotate + QStringList{"--key", dir.file("b.key")});
  EXPECT_EQ(alone.code, 1);
  EXPECT_TRUE(alone.err.contains("installations would refuse it")) << alone.err.toStdString();
  EXPECT_FALSE(QFile::exists(roots + "/QVUpdate8.root.2"));
  // The order of --key sets the file names: the first signer writes .minisig and the second
  // .minisig2, as the checks below rely on.
  const Outcome both = Exec(
      Qvpublish(), rotate + QStringList{"--key", dir.file("a.key"), "--key", dir.file("b.key")});
  ASSERT_EQ(both.code, 0) << both.err.toStdString();
  const auto root = QVParseRoot(fixture::readFile(roots + "/QVUpdate8.root.2"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Version, 2);
  EXPECT_EQ(root->ReleaseThreshold, 2);
  struct Check {
    const char* file;
    const char* signature;
    const char* key;
  };
  // Version 1 is checked after the rotation, so the rotation must have left it and its signature
  // intact.
  for (const Check& c : {Check{"QVUpdate8.root.1", "QVUpdate8.root.1.minisig", "a.pub"},
                         Check{"QVUpdate8.root.2", "QVUpdate8.root.2.minisig", "a.pub"},
                         Check{"QVUpdate8.root.2", "QVUpdate8.root.2.minisig2", "b.pub"}}) {
    const Outcome v = Exec("minisign", {"-V", "-p", dir.file(c.key), "-m", roots + "/" + c.file,
                                        "-x", roots + "/" + c.signature});
    EXPECT_EQ(v.code, 0) << c.signature << " " << v.err.toStdString();
  }

  // A release signed by both release keys, with the roots beside it, in the beta channel.
  fixture::writeFile(dir.file("stage/words.dat"), "words");
  // Signs with r1 and r2, which meets the release threshold of 2 set by the rotation. The channel
  // name becomes a folder under out and also a part of the download URL.
  const Outcome release =
      Exec(Qvpublish(), {"release", dir.file("stage"), dir.file("out"), "--build", "8.0.0.2",
                         "--base-url", "https://h/downloads/version8/", "--key", dir.file("r1.key"),
                         "--key", dir.file("r2.key"), "--root", roots, "--channel", "beta",
                         "--rollout", "20", "--critical", "--plain-names"});
  ASSERT_EQ(release.code, 0) << release.err.toStdString();
  const QString out = dir.file("out/beta/");
  const QByteArray control = fixture::readFile(out + "QVUpdate8.inf");
  EXPECT_TRUE(control.contains("\nrollout=20\ncritical=1\n")) << control.toStdString();
  EXPECT_TRUE(control.contains("url=https://h/downloads/version8/beta/quorvane8-core.zip"));
  for (const char* f : {"QVUpdate8.root.1", "QVUpdate8.root.2.minisig2", "quorvane8-core.zip"})
    EXPECT_TRUE(QFile::exists(out + f)) << f;
  EXPECT_EQ(Exec("minisign", {"-V", "-p", dir.file("r1.pub"), "-m", out + "QVUpdate8.inf"}).code,
            0);
  // minisign looks only for .minisig by default, so the second key's signature has to be named
  // with -x.
  EXPECT_EQ(Exec("minisign", {"-V", "-p", dir.file("r2.pub"), "-m", out + "QVUpdate8.inf", "-x",
                              out + "QVUpdate8.inf.minisig2"})
                .code,
            0);
}

// In the expected values {} means the field is absent, while "" means it is present but empty, as
// for "file:" with nothing after it.
TEST(Signature, TrustedCommentFields) {
  struct Case {
    QByteArray text;
    std::optional<std::int64_t> timestamp, expires;
    std::optional<QString> file;
  };
  // With tabs present, blanks belong to the value, so "name with blanks.inf" stays whole; without
  // tabs, blanks separate the fields. Unknown words such as "hashed" are skipped, a timestamp that
  // is negative or not a number counts as absent, and the first of two file fields wins.
  const Case cases[] = {
      {"timestamp:1700000000\tfile:QVUpdate8.inf\thashed", 1700000000, {}, "QVUpdate8.inf"},
      {"timestamp:10\tfile:name with blanks.inf\texpires:20", 10, 20, "name with blanks.inf"},
      {"timestamp:10 file:QVUpdate8.inf expires:99", 10, 99, "QVUpdate8.inf"},
      {"timestamp:ten\tfile:", {}, {}, ""},
      {"timestamp:-5", {}, {}, {}},
      {"file:a.inf\tfile:b.inf", {}, {}, "a.inf"},
      {"", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto f = platform::parseTrustedComment(c.text);
    EXPECT_EQ(f.timestamp, c.timestamp);
    EXPECT_EQ(f.expires, c.expires);
    EXPECT_EQ(f.file, c.file);
  }
}

TEST(Signature, Sha256) {
  fixture::TempDir dir;
  fixture::writeFile(dir.file("abc"), "abc");
  EXPECT_EQ(platform::sha256HexOfFile(dir.file("abc")),
            QString("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // The comma expression writes the file first and then yields its path, so the file exists before
  // it is hashed.
  EXPECT_EQ(platform::sha256Hex(QByteArray(70000, 'q')),
            platform::sha256HexOfFile(
                (fixture::writeFile(dir.file("q"), QByteArray(70000, 'q')), dir.file("q"))));
  // An unreadable file must give no value, not the hash of empty input.
  EXPECT_FALSE(platform::sha256HexOfFile(dir.file("missing")));
}

// The hash fed in pieces, however they are cut, equals the published vectors and an outside
// tool's hash of the same bytes; hex() starts it again.
TEST(Signature, Sha256InPieces) {
  EXPECT_EQ(platform::sha256Hex(QByteArray()),
            QString("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  const QByteArray million(1000000, 'a');
  const QString millionHex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  platform::Sha256 h;
  // SHA-256 works on 64-byte blocks, so 63, 64 and 65 fall just below, on and just above a block's
  // edge. The last piece may be shorter: with 4096, 244 full pieces leave 576 bytes, which
  // std::min picks. One hasher serves all sizes, so state left over after hex() would spoil the
  // next round.
  for (const qsizetype piece : {qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(65),
                                qsizetype(4096), qsizetype(999999), qsizetype(1000000)}) {
    for (qsizetype at = 0; at < million.size(); at += piece)
      h.add(million.constData() + at,
            static_cast<std::size_t>(std::min(piece, million.size() - at)));
    EXPECT_EQ(h.hex(), millionHex) << "pieces of " << piece;
  }
  // reset() has to drop bytes already added; if "junk" stayed in, the hash of "abc" would not
  // match.
  h.add("junk", 4);
  h.reset();
  h.add(QByteArray("abc"));
  EXPECT_EQ(h.hex(), QString("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

  fixture::TempDir dir;
  QByteArray data(3 << 20, Qt::Uninitialized);
  // Fills each byte of the uninitialized 3 MiB with a repeatable pattern. For i = 2, 15838 >> 5 is
  // 494, and the cast keeps the low byte, 238.
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
  fixture::writeFile(dir.file("data"), data);
  const Outcome tool = Exec("sha256sum", {dir.file("data")});
  ASSERT_EQ(tool.code, 0) << tool.err.toStdString();
  // sha256sum prints the 64 hex digits and then the file name, so only the first 64 characters
  // count. A failed read becomes an empty string and shows up as a mismatch.
  EXPECT_EQ(platform::sha256HexOfFile(dir.file("data")).value_or(QString()),
            QString::fromLatin1(tool.out.left(64)));
}

}  // namespace
