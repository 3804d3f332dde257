// Runs the case table in cli_cases.txt against the built kxatokxb.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kx_version.h"
#include "mapfile/kxb_check.h"
#include "support/process.h"

namespace kx {
namespace {

// @VERSION@ in an expected text stands for the project's version, so that a
// new version needs no edit of the case table.
std::string with_version(std::string text) {
    // Replaces every occurrence. The search resumes at the replaced position, so a text without
    // the mark is returned unchanged.
    const std::string mark = "@VERSION@";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), KX_VERSION);
    return text;
}

// One case from cli_cases.txt, filled key by key between "case" and "end"; line is the line of its
// "case" key, used in messages. status stays -1 unless a "status" key sets it.
struct Case {
    std::string name;
    int line = 0;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> links;
    bool has_stdin = false;
    std::string stdin_text;
    bool exact_stdout = false;
    std::string stdout_text;
    std::string stdout_end;
    int status = -1;
    std::vector<std::string> absent, unchanged;
    std::vector<std::string> kxb_checks;  // "NAME verdict key=value..."
    // File name, byte offset and expected 16-bit little-endian value.
    std::vector<std::tuple<std::string, long, unsigned>> words;
    std::vector<std::pair<std::string, std::string>> hashes;
};

// gtest prints a parameter through this, so a failure names the table line instead of dumping the
// whole case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << "cli_cases.txt:" << c.line;
}

// Splits into words; "..." words take C escapes.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        if (text[i] != '"') {
            while (i < text.size() && text[i] != ' ') word += text[i++];
            out.push_back(word);
            continue;
        }
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] != '\\') {
                word += text[i];
                continue;
            }
            const char c = text[++i];
            switch (c) {
                case 'n':
                    word += '\n';
                    break;
                case 'r':
                    word += '\r';
                    break;
                case 't':
                    word += '\t';
                    break;
                case '0':
                    word += '\0';
                    break;
                case 'x':
                    word += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                    break;
                default:
                    word += c;
            }
        }
        // Steps past the closing quote.
        ++i;
        out.push_back(word);
    }
    return out;
}

// Each line is a key followed by its words; blank lines and lines starting with # are skipped.
// "case" starts an empty Case and "end" stores a copy of it. Repeated "stdout" or "stdout-end"
// lines append, so several lines build one multi-line text. @VERSION@ is replaced only in "stdout"
// text.
std::vector<Case> load_cases() {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/kxatokxb/cli_cases.txt");
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    Case current;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const std::vector<std::string> w = words_of(rest);
        if (key == "case") {
            current = Case{};
            current.name = rest;
            current.line = number;
        } else if (key == "args") {
            current.args = w;
        } else if (key == "file") {
            std::string content = w.at(1);
            // When a file line contains " @", the second word names a file under the source tree,
            // after dropping its "@", and its bytes become the content.
            if (rest.find(" @") != std::string::npos) {
                std::ifstream f(std::string(KX_SOURCE_DIR) + "/" + w.at(1).substr(1),
                                std::ios::binary);
                content.assign(std::istreambuf_iterator<char>(f), {});
            }
            current.files.emplace_back(w.at(0), content);
        } else if (key == "dir") {
            current.dirs.push_back(w.at(0));
        } else if (key == "symlink") {
            current.links.emplace_back(w.at(0), w.at(1));
        } else if (key == "stdin") {
            current.has_stdin = true;
            current.stdin_text = w.at(0);
        } else if (key == "stdout") {
            current.exact_stdout = true;
            current.stdout_text += with_version(w.at(0));
        } else if (key == "stdout-end") {
            current.stdout_end += w.at(0);
        } else if (key == "status") {
            current.status = std::stoi(rest);
        } else if (key == "absent") {
            current.absent.push_back(rest);
        } else if (key == "unchanged") {
            current.unchanged.push_back(rest);
        } else if (key == "kxb") {
            current.kxb_checks.push_back(rest);
        } else if (key == "u16") {
            current.words.emplace_back(w.at(0), std::stol(w.at(1)),
                                       static_cast<unsigned>(std::stoul(w.at(2))));
        } else if (key == "sha256") {
            current.hashes.emplace_back(w.at(0), w.at(1));
        } else if (key == "end") {
            cases.push_back(current);
        } else {
            // An unknown key is reported as a failure, but loading goes on.
            ADD_FAILURE() << "cli_cases.txt:" << number << ": unknown key " << key;
        }
    }
    return cases;
}

std::string sha256_of(const std::string& path) {
    // The path is single-quoted for the shell; only the first 64 characters, the hex digest, are
    // kept.
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char hex[65] = {};
    if (pipe == nullptr) return "";
    // A short read yields an empty string, which no expected hash can equal.
    if (std::fread(hex, 1, 64, pipe) != 64) hex[0] = 0;
    pclose(pipe);
    return hex;
}

// Shows CR and LF as escapes so that line-end mismatches are visible in gtest output.
std::string printable(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

class Cli : public ::testing::TestWithParam<Case> {};

TEST_P(Cli, Case) {
    const Case& c = GetParam();
    SCOPED_TRACE("cli_cases.txt:" + std::to_string(c.line) + ": " + c.name);
    test::TempDir dir;
    for (const auto& d : c.dirs) std::filesystem::create_directories(dir / d);
    for (const auto& [name, content] : c.files) test::write_file(dir / name, content);
    for (const auto& [name, target] : c.links)
        ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0);
    std::map<std::string, std::string> before;
    // Files marked unchanged are read before the run so that they can be compared afterwards.
    for (const auto& name : c.unchanged) before[name] = test::read_file(dir / name);

    // Runs the built binary with the fresh directory as its working directory.
    const auto result = test::run_process(std::string(KX_BINARY_DIR) + "/src/kxatokxb/kxatokxb",
                                          c.args, dir.path(), c.has_stdin, c.stdin_text);
    if (c.exact_stdout) {
        EXPECT_EQ(printable(result.out), printable(c.stdout_text));
    }
    if (!c.stdout_end.empty()) {
        // A stdout-end check compares only the tail of stdout.
        ASSERT_GE(result.out.size(), c.stdout_end.size()) << printable(result.out);
        EXPECT_EQ(printable(result.out.substr(result.out.size() - c.stdout_end.size())),
                  printable(c.stdout_end));
    }
    // Every case expects nothing on stderr.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    for (const auto& name : c.absent) {
        struct stat st {};
        // lstat, so a dangling symlink still counts as existing.
        EXPECT_NE(lstat((dir / name).c_str(), &st), 0) << name << " should not exist";
    }
    for (const auto& [name, content] : before)
        EXPECT_EQ(test::read_file(dir / name), content) << name;
    for (const auto& [name, offset, value] : c.words) {
        const std::string bytes = test::read_file(dir / name);
        ASSERT_GE(bytes.size(), static_cast<std::size_t>(offset + 2)) << name;
        // Low byte first: bytes 0x34 then 0x12 give 0x1234.
        const auto word = static_cast<unsigned>(
            static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]) |
            static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset) + 1]) << 8);
        EXPECT_EQ(word, value) << name << " at " << offset;
    }
    for (const auto& [name, hash] : c.hashes) EXPECT_EQ(sha256_of(dir / name), hash) << name;
    // Each check reads "NAME verdict key=value...". The verdict "partial" must match
    // summary.partial. The keys are segments, points, and anything else compares file_size.
    for (const auto& check : c.kxb_checks) {
        const auto w = words_of(check);
        bool exists = false;
        const std::string bytes = test::read_file(dir / w.at(0), &exists);
        ASSERT_TRUE(exists) << w.at(0);
        mapfile::KxbSummary summary;
        const auto problems =
            mapfile::check_kxb(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &summary);
        // The file must pass check_kxb with no problems before its summary is compared.
        EXPECT_EQ(problems, std::vector<std::string>{}) << w.at(0);
        EXPECT_EQ(summary.partial, w.at(1) == "partial") << summary.partial_reason;
        for (std::size_t i = 2; i < w.size(); ++i) {
            const std::string key = w[i].substr(0, w[i].find('='));
            const long value = std::stol(w[i].substr(key.size() + 1));
            const long actual = key == "segments" ? summary.segments
                                : key == "points" ? summary.points
                                                  : static_cast<long>(summary.file_size);
            EXPECT_EQ(actual, value) << key;
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    // gtest parameter names allow only letters, digits and underscores, so "empty file" becomes
    // "empty_file".
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The table is loaded when the suite is registered, before any test runs.
INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(load_cases()), case_name);

}  // namespace
}  // namespace kx
