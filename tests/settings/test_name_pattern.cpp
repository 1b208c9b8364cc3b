#include <gtest/gtest.h>

#include "settings/name_pattern.h"

namespace ombrant {
namespace {

struct Case {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(NamePattern, Table) {
    const Case cases[] = {
        {"Nik * Color Efex.exe", "Nik 7 Color Efex.exe", true},
        {"Nik * Color Efex.exe", "Nik Color Efex.exe", false}, // needs two blanks
        {"Nik * Color Efex.exe", "Nik  Color Efex.exe", true}, // "*" may be empty
        {"Nik * Color Efex.exe", "NIK 7 COLOR EFEX.EXE", true},
        {"Nik * Color Efex.exe", "nik 10 color efex.exe", true},
        {"Nik * Color Efex.exe", "Nik 7 Color Efex.exe.bak", false}, // whole name
        {"Nik * Color Efex.exe", "My Nik 7 Color Efex.exe", false},
        {"*Color Efex*.exe", "Color Efex.exe", true},
        {"*Color Efex*.exe", "Nik Color Efex.exe", true},
        {"*Color Efex*.exe", "Color Efex 2.exe", true},
        {"*Color Efex*.exe", "ColorEfex.exe", false},
        {"*Color Efex*.exe", "Color Efex.exe.lnk", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*", "", false},
        {"***", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYcZ", false},
        {"*aab", "aaaab", true}, // needs the back-track to move on
        // Only "*" is special: brackets and question marks are themselves.
        {"[x64]*.exe", "[x64] tool.exe", true},
        {"[x64]*.exe", "x tool.exe", false},
        {"?.exe", "a.exe", false},
        {"?.exe", "?.exe", true},
        // Letters beyond ASCII compare regardless of case too.
        {"*ÉDITION*", "Nik 7 Édition.exe", true},
        {"*édition*", "NIK 7 ÉDITION.EXE", true},
        {"Nik * Ω.exe", "nik 1 ω.exe", true},
        {"*é*", "e", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(name_matches(c.pattern, c.name), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

TEST(NamePattern, LongNameWithManyStarsDoesNotBlowUp) {
    std::string name(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 200; ++i)
        pattern += "*a";
    pattern += "b";
    EXPECT_FALSE(name_matches(pattern, name));
    EXPECT_TRUE(name_matches(pattern, name + "b"));
}

} // namespace
} // namespace ombrant
