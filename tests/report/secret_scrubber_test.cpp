#include <gtest/gtest.h>

#include <string>

#include "report/report.h"
#include "report/report_check.h"
#include "report/secret_scrubber.h"
#include "report/xml.h"
#include "support/temp_dir.h"

namespace {

struct scrub_case {
    const char* input;
    const char* expected;
};

template <size_t N>
void expect_rows(const scrub_case (&cases)[N]) {
    for (const scrub_case& c : cases) EXPECT_EQ(secret_scrubber::scrub(c.input), c.expected) << c.input;
}

TEST(SecretScrubber, EverySecretFormIsMaskedAndItsKeyKept) {
    const scrub_case cases[] = {
        // lilo
        {"password=TopSecret\n", "password=********\n"},
        {"  password = \"two words\"\n", "  password = ********\n"},
        // grub legacy: options stay
        {"password --md5 $1$abc$DEF.ghi\n", "password --md5 ********\n"},
        {"password plain /boot/grub/menu-admin.lst\n", "password ********\n"},
        // grub 2: the user stays
        {"password_pbkdf2 admin grub.pbkdf2.sha512.10000.AB12.CD34\n", "password_pbkdf2 admin ********\n"},
        {"\tpassword root s3cret\r\n", "\tpassword ********\r\n"},
        // LDAP
        {"bindpw s3cret\n", "bindpw ********\n"},
        {"BINDPW s3cret\n", "BINDPW ********\n"},
        {"rootpw {SSHA}abcdef==\n", "rootpw ********\n"},
        {"rootpw --iscrypted $6$salt$hash\n", "rootpw --iscrypted ********\n"},
        // OpenSSL
        {"input_password = secret\n", "input_password = ********\n"},
        {"output_password=secret\n", "output_password=********\n"},
        {"challengePassword = A challenge password\n", "challengePassword = ********\n"},
        // command lines, mount options
        {"root  42 mysqld --password=hunter2 --port 3306\n", "root  42 mysqld --password=******** --port 3306\n"},
        {"root  43 tool --password hunter2 -v\n", "root  43 tool --password ******** -v\n"},
        {"joe   44 curl https://h/x?user=a&pass=b1 -o f\n", "joe   44 curl https://h/x?user=a&pass=******** -o f\n"},
        {"//srv/share /mnt cifs username=bob,password=pw,uid=1000 0 0\n",
         "//srv/share /mnt cifs username=bob,password=******** 0 0\n"},
        {"app DB_PASSWORD='two words' run\n", "app DB_PASSWORD=******** run\n"},
        {"a password=x b pass=y\n", "a password=******** b pass=********\n"},
        // no line end at the end
        {"bindpw last", "bindpw ********"},
    };
    expect_rows(cases);
}

TEST(SecretScrubber, LookAlikesStayAsTheyAre) {
    const char* kept[] = {
        "# password protects the menu; set it below\n",
        "#password=commented out\n",
        "password_hint = the dog's name\n",
        "PasswordAuthentication no\n",
        "challengePassword_min = 4\n",
        "password\n",
        "password=\n",
        "bypass=1 compass=north\n",
        "tool --password-file /etc/pw.txt\n",
        "passwd: files systemd\n",
        "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n",
        "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYI\n-----END PUBLIC KEY-----\n",
        "MemTotal:        2012128 kB\n",
    };
    for (const char* text : kept) EXPECT_EQ(secret_scrubber::scrub(text), text) << text;
}

TEST(SecretScrubber, PrivateKeyBodiesBecomeOneMarkerLine) {
    const scrub_case cases[] = {
        {"cert\n-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nMIIEow\nAbCd\n"
         "-----END RSA PRIVATE KEY-----\nafter\n",
         "cert\n-----BEGIN RSA PRIVATE KEY-----\n********\n-----END RSA PRIVATE KEY-----\nafter\n"},
        {"-----BEGIN PRIVATE KEY-----\r\nMIIE\r\n-----END PRIVATE KEY-----\r\n",
         "-----BEGIN PRIVATE KEY-----\r\n********\n-----END PRIVATE KEY-----\r\n"},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF\n-----END PGP PRIVATE KEY BLOCK-----\n",
         "-----BEGIN PGP PRIVATE KEY BLOCK-----\n********\n-----END PGP PRIVATE KEY BLOCK-----\n"},
        // one line, as JSON holds it
        {"{\"key\": \"-----BEGIN EC PRIVATE KEY-----\\nMHcC\\n-----END EC PRIVATE KEY-----\\n\"}\n",
         "{\"key\": \"-----BEGIN EC PRIVATE KEY-----********-----END EC PRIVATE KEY-----\\n\"}\n"},
        // a file cut inside the block keeps nothing of the body
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\nAAAA", "-----BEGIN OPENSSH PRIVATE KEY-----\n********\n"},
    };
    expect_rows(cases);
}

TEST(SecretScrubber, SecretsAcrossPieceEdgesAndOverlongLines) {
    // Fed one byte at a time, a line is still judged whole.
    secret_scrubber scrubber;
    std::string out;
    const std::string text = "x\nbindpw s3cret\n-----BEGIN PRIVATE KEY-----\nAAA\n-----END PRIVATE KEY-----\n";
    for (char c : text) scrubber.put(&c, 1, out);
    scrubber.finish(out);
    EXPECT_EQ(out, "x\nbindpw ********\n-----BEGIN PRIVATE KEY-----\n********\n-----END PRIVATE KEY-----\n");

    // A line longer than the line buffer passes in pieces, all of it kept;
    // only the first piece counts as a line start.
    std::string long_line(secret_scrubber::max_line * 2 + 10, 'a');
    long_line += " password=x\n";
    EXPECT_EQ(secret_scrubber::scrub(long_line),
              long_line.substr(0, long_line.size() - 2) + "********\n");
    std::string cut_key(secret_scrubber::max_line, 'b');
    EXPECT_EQ(secret_scrubber::scrub(cut_key + "bindpw x\n"), cut_key + "bindpw x\n");
}

// What the probes embed goes through the report's embedding routines: the
// masked text is in the report and its checksums cover it.
TEST(SecretScrubber, EmbeddedFilesAreMaskedInEveryModeAndChecksumsMatch) {
    temp_dir dir;
    const std::string lilo = dir.file("lilo.conf");
    write_file(lilo, "boot=/dev/sda\npassword=TopSecret\nimage=/vmlinuz\n");

    reset_report_state();
    set_output_mode(4);
    captured_stream xml;
    write_xml_declaration(xml.get());
    open_element(xml.get(), "GATHERED_DATA");
    begin_section(xml.get(), "Startup Information");
    embed_file(xml.get(), lilo.c_str());
    FILE* ps = std::fopen(lilo.c_str(), "rb");
    embed_stream(xml.get(), "ps auxw", ps);
    std::fclose(ps);
    end_section(xml.get());
    char text[16];
    std::snprintf(text, sizeof text, "%8X", document_checksum());
    write_element(xml.get(), "CHK", text);
    close_element(xml.get(), "GATHERED_DATA");
    std::string report = xml.text();
    EXPECT_EQ(report.find("TopSecret"), std::string::npos);
    EXPECT_NE(report.find("password=********\n"), std::string::npos);
    EXPECT_TRUE(check_report(report).ok) << check_report(report).error;

    set_output_mode(0);
    captured_stream plain;
    embed_file(plain.get(), lilo.c_str());
    EXPECT_EQ(plain.text(), "\n---> FILE: " + lilo + " <---\nboot=/dev/sda\npassword=********\nimage=/vmlinuz\n"
                            "---> END OF FILE <---\n");
    reset_report_state();
}

}  // namespace
