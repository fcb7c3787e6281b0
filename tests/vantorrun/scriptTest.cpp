// The script language: steps, their arguments, the keys of type and the errors of bad lines.
#include <gtest/gtest.h>

#include <string>

#include "vantorrun/script.h"

namespace {

struct goodLine {
    const char* line;
    stepKind kind;
    const char* text;
    double seconds;
};

class ScriptGoodLine : public testing::TestWithParam<goodLine> {};

TEST_P(ScriptGoodLine, GivesItsStep) {
    const goodLine& c = GetParam();
    step s;
    ASSERT_TRUE(parseStep(c.line, "test line 1", s));
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.text, c.text);
    EXPECT_DOUBLE_EQ(s.seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ScriptGoodLine,
    testing::Values(goodLine{"type RUN\\r", stepKind::type, "RUN\r", 0},
                    goodLine{"type  two spaces ", stepKind::type, " two spaces ", 0},
                    goodLine{"wait-text ]", stepKind::waitText, "]", 10},
                    goodLine{"wait-text SUM 5", stepKind::waitText, "SUM", 5},
                    goodLine{"wait-text HELLO WORLD 2.5", stepKind::waitText, "HELLO WORLD", 2.5},
                    goodLine{"wait-text \"SCORE 10\"", stepKind::waitText, "SCORE 10", 10},
                    goodLine{"wait-text \"SCORE 10\" 3", stepKind::waitText, "SCORE 10", 3},
                    goodLine{"  wait 0.25", stepKind::wait, "", 0.25},
                    goodLine{"wait .5\r", stepKind::wait, "", 0.5},
                    goodLine{"reset", stepKind::reset, "", 0},
                    goodLine{"screenshot out dir/a.png", stepKind::screenshot, "out dir/a.png", 0},
                    goodLine{"text", stepKind::text, "", 0},
                    goodLine{"text screen.txt", stepKind::text, "screen.txt", 0},
                    goodLine{"save-state  a b.state ", stepKind::saveState, "a b.state", 0},
                    goodLine{"load-state a.state", stepKind::loadState, "a.state", 0}));

TEST(ScriptLine, ResetIsWarmUnlessCold) {
    step s;
    ASSERT_TRUE(parseStep("reset", "x", s));
    EXPECT_FALSE(s.cold);
    ASSERT_TRUE(parseStep("reset cold", "x", s));
    EXPECT_EQ(s.kind, stepKind::reset);
    EXPECT_TRUE(s.cold);
}

TEST(ScriptLine, BlankLinesAndCommentsAreNoSteps) {
    step s;
    for (const char* line : {"", "   ", "\r", "# a comment", "   # indented"})
        EXPECT_FALSE(parseStep(line, "x", s)) << line;
}

TEST(ScriptLine, ExpectMemTakesHexAddressAndValue) {
    step s;
    ASSERT_TRUE(parseStep("expect-mem $03F0 0xA5", "x", s));
    EXPECT_EQ(s.address, 0x03F0);
    EXPECT_EQ(s.value, 0xA5);
    ASSERT_TRUE(parseStep("expect-mem ffff 0", "x", s));
    EXPECT_EQ(s.address, 0xFFFF);
    EXPECT_EQ(s.value, 0);
}

TEST(ScriptLine, ExitTakesAStatus) {
    step s;
    ASSERT_TRUE(parseStep("exit 3", "x", s));
    EXPECT_EQ(s.kind, stepKind::exit);
    EXPECT_EQ(s.status, 3);
}

struct keysCase {
    const char* text;
    const char* keys;
};

class TypedKeys : public testing::TestWithParam<keysCase> {};

TEST_P(TypedKeys, AreTheKeyCodes) {
    EXPECT_EQ(parseKeys(GetParam().text), std::string(GetParam().keys));
}

INSTANTIATE_TEST_SUITE_P(Escapes, TypedKeys,
                         testing::Values(keysCase{"LIST\\r", "LIST\r"},
                                         keysCase{"\\e\\t", "\x1b\t"},
                                         keysCase{"\\x03\\x7F", "\x03\x7f"},
                                         keysCase{"^C^z", "\x03\x1a"}, keysCase{"\\\\ \\^", "\\ ^"},
                                         keysCase{"A\tB", "A\tB"}));

struct badLine {
    const char* line;
    const char* message;  // part of the error
};

class ScriptBadLine : public testing::TestWithParam<badLine> {};

TEST_P(ScriptBadLine, IsRefusedWithItsPlace) {
    step s;
    try {
        parseStep(GetParam().line, "game.run line 7", s);
        FAIL() << "accepted: " << GetParam().line;
    } catch (const scriptError& e) {
        std::string m = e.what();
        EXPECT_EQ(m.rfind("game.run line 7: ", 0), 0u) << m;
        EXPECT_NE(m.find(GetParam().message), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ScriptBadLine,
    testing::Values(
        badLine{"leap 3", "unknown step \"leap\""}, badLine{"type", "usage: type"},
        badLine{"type \\q", "unknown escape \\q"}, badLine{"type ab\\", "a lone \\"},
        badLine{"type \\x8D", "\\x needs"}, badLine{"type \\x4", "\\x needs"},
        badLine{"type ^1", "followed by a letter"}, badLine{"type caf\xc3\xa9", "not a key"},
        badLine{"wait", "usage: wait"}, badLine{"wait -1", "bad number"},
        badLine{"wait nan", "bad number"}, badLine{"wait 1e9", "bad number"},
        badLine{"wait 1 2", "usage: wait"}, badLine{"wait-text", "usage: wait-text"},
        badLine{"wait-text \"open 3", "usage: wait-text"},
        badLine{"wait-text \"A\" soon", "bad number"}, badLine{"reset now", "usage: reset [cold]"},
        badLine{"screenshot", "usage: screenshot"}, badLine{"expect-mem 300", "usage: expect-mem"},
        badLine{"expect-mem 10000 1", "bad address"}, badLine{"expect-mem 300 100", "bad value"},
        badLine{"expect-mem C030 0", "soft switches"}, badLine{"exit 256", "0 to 255"},
        badLine{"exit -1", "0 to 255"}, badLine{"exit x", "0 to 255"},
        badLine{"save-state", "usage: save-state FILE"},
        badLine{"load-state  ", "usage: load-state FILE"}));

TEST(Script, NumbersFileLinesThenSteps) {
    auto steps = parseScript("a.run", "# boot\nwait 1\n\r\nreset\n", {"wait 2", "text"});
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].where, "a.run line 2");
    EXPECT_EQ(steps[1].where, "a.run line 4");
    EXPECT_EQ(steps[2].where, "step 1");
    EXPECT_EQ(steps[3].where, "step 2");
    EXPECT_EQ(steps[3].source, "text");
}

TEST(Script, ErrorNamesTheLine) {
    EXPECT_THROW(parseScript("a.run", "wait 1\nwait 2\nwiat 3\n", {}), scriptError);
    try {
        parseScript("a.run", "wait 1\nwait 2\nwiat 3\n", {});
    } catch (const scriptError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("a.run line 3: unknown step", 0), 0u) << e.what();
    }
}

}  // namespace
