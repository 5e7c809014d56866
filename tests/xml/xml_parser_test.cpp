/*
 * Tests XmlParser against the layer's real SAX reader: each test writes an XML document into the
 * host's scratch folder, parses it by its Windows path, and compares the handler's calls or the
 * thrown message (read through MessageOf) with exact text. The XmlParserTest fixture installs a
 * platform whose reader factory is the host's and removes it in TearDown, while the fixture's
 * members still exist. The XmlParserCreation tests install a FailingFactory of their own instead,
 * so that building or destroying a parser fails at a chosen point.
 */
#include "common/xml/xml_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/program_exception.h"
#include "base/text.h"
#include "common/xml/xml_file.h"
#include "sax_test_platform.h"
#include "support/thrown_message.h"

namespace {

using test_support::MessageOf;
using text::U;

// Records every call as text: "start a lang=EN-US" / "end b [y]".
class RecordingHandler : public XmlContentHandler {
  public:
    // The call is recorded before the onStart hook runs, so a hook that throws still leaves its
    // own element's line in calls. Attributes are listed in the order the list holds them.
    void StartElement(const std::u16string& name, const XmlAttributeList& attributes,
                      XmlParser& parser) override {
        std::u16string line = u"start " + name;
        for (size_t i = 0; i < attributes.Count(); ++i) {
            line += u" " + attributes.At(i).name + u"=" + attributes.At(i).value;
        }
        calls.push_back(line);
        // An empty std::function would throw bad_function_call if called, so the hooks run only
        // when a test has set them.
        if (onStart) {
            onStart(name, attributes, parser);
        }
    }
    // The recorded text is what the parser passes as the element's own character data; the first
    // test below pins what that includes.
    void EndElement(const std::u16string& name, const std::u16string& text, XmlParser&) override {
        calls.push_back(u"end " + name + u" [" + text + u"]");
        if (onEnd) {
            onEnd(name);
        }
    }

    // Entries pile up across every parse by the same handler, so a test that parses twice has to
    // clear this between parses.
    std::vector<std::u16string> calls;
    std::function<void(const std::u16string&, const XmlAttributeList&, XmlParser&)> onStart;
    std::function<void(const std::u16string&)> onEnd;
};

// Members are built in declaration order: host_ creates the scratch folder and the layer first, so
// its factory exists before SetUp installs layer_, and it stays alive until after TearDown has
// uninstalled it.
class XmlParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        layer_.sax = host_.Factory();
        platform::Install(&layer_);
    }
    void TearDown() override { platform::Install(nullptr); }

    // Each call overwrites doc.xml and returns every call recorded so far, including calls from
    // earlier parses in the same test.
    std::vector<std::u16string> Parse(const std::string& document) {
        const std::u16string path = host_.WriteFile("doc.xml", document);
        XmlFile file;
        file.Load(path, &handler_);
        return handler_.calls;
    }

    xml_test::SaxHost host_;
    platform::Platform layer_;
    RecordingHandler handler_;
};

// Tracing the document: b collects "y"; a collects "x" before b and "z" after it, which join to
// "xz". A child's text never reaches its parent.
TEST_F(XmlParserTest, ElementTextIsItsOwnCharacterDataWithoutItsChildren) {
    EXPECT_EQ(Parse("<a>x<b>y</b>z</a>"),
              (std::vector<std::u16string>{u"start a", u"start b", u"end b [y]", u"end a [xz]"}));
}

// The reader reports xml:lang under the name "lang"; the xml prefix does not appear in the
// recorded name.
TEST_F(XmlParserTest, XmlLangArrivesByItsLocalName) {
    EXPECT_EQ(Parse("<tuv xml:lang=\"EN-US\"/>"),
              (std::vector<std::u16string>{u"start tuv lang=EN-US", u"end tuv []"}));
}

// The list keeps the records of earlier elements. After e fills two records, f overwrites only the
// first one, so Count is 1 but At(1) still returns e's "two". At(2) throws because it lies past
// every record ever filled, not merely past Count.
TEST_F(XmlParserTest, AttributeRecordsAreReusedAndOnlyCountBelongToTheElement) {
    size_t countAtF = 0;
    std::u16string record0, record1;
    handler_.onStart = [&](const std::u16string& name, const XmlAttributeList& attributes,
                           XmlParser&) {
        if (name != u"f") {
            return;
        }
        countAtF = attributes.Count();
        record0 = attributes.At(0).name + u"=" + attributes.At(0).value;
        record1 = attributes.At(1).name + u"=" + attributes.At(1).value;
        EXPECT_THROW(attributes.At(2), std::invalid_argument);
    };
    // The hook returns early for r and e and only inspects f.
    Parse("<r><e one=\"1\" two=\"2\"/><f three=\"3\"/></r>");
    EXPECT_EQ(countAtF, 1u);
    EXPECT_EQ(record0, u"three=3");
    EXPECT_EQ(record1, u"two=2");  // left from e, not part of f
}

// Here b's text is " ", while a collects "\n  " before b and "\n" after it.
TEST_F(XmlParserTest, WhitespaceBetweenElementsBelongsToTheEnclosingElement) {
    EXPECT_EQ(Parse("<a>\n  <b> </b>\n</a>").back(), u"end a [\n  \n]");
}

TEST_F(XmlParserTest, CharacterDataInSeveralChunksIsJoinedWithEntitiesDecoded) {
    // The reader hands character data over in several callbacks; the expected text proves they are
    // joined in order.
    const std::string longRun(100000, 'w');  // longer than one read of the file
    const auto calls =
        Parse("<a>one &amp; two &#x263A; &lt;three&gt;<![CDATA[ <4> ]]>" + longRun + "!</a>");
    // Entities and the character reference are decoded, and the CDATA section's content, spaces
    // included, is copied through unchanged.
    EXPECT_EQ(calls.back(), u"end a [one & two \u263A <three> <4> " + text::U(longRun) + u"!]");
}

// A missing file gives only the prefix and the path, with none of the reader's text and no
// position.
TEST_F(XmlParserTest, MissingFileFailsWithTheNamedFormAndThePath) {
    const std::u16string path = host_.WindowsPath(std::string("absent.xml"));
    XmlParser parser;
    EXPECT_EQ(MessageOf([&] { parser.ParseUrl(path, &handler_); }),
              u"XmlParser::ParseUrl:Error processing file: " + path);
}

TEST_F(XmlParserTest, MalformedFileFailsWithTheReadersTextLineAndColumn) {
    const std::u16string path = host_.WriteFile("bad.xml", "<a>\n  <b></a>");
    XmlParser parser;
    const std::u16string message = MessageOf([&] { parser.ParseUrl(path, &handler_); });
    const std::u16string head = u"XmlParser::ParseUrl:URL = " + path + u"\n";
    ASSERT_EQ(message.substr(0, head.size()), head);
    // The reader's own text, then where the error stands.
    const std::u16string rest = message.substr(head.size());
    const std::u16string position = u"Line Number = 2\nColumn Number = ";
    const size_t at = rest.find(position);
    ASSERT_NE(at, std::u16string::npos) << text::ToUtf8(rest);
    // A match at offset zero would mean the reader contributed no text of its own before the
    // position.
    EXPECT_GT(at, 0u);
    const std::u16string column = rest.substr(at + position.size());
    EXPECT_FALSE(column.empty());
    // The column must be the very end of the message: digits only, with no trailing newline.
    EXPECT_EQ(column.find_first_not_of(u"0123456789"), std::u16string::npos);
}

// arm sets the handler's hooks, recorded is the message's expected tail, and callsUntilFailure is
// the number of lines the handler records before the parse stops. PrintTo gives gtest a readable
// parameter name.
struct HandlerFailureCase {
    const char* name;
    std::function<void(RecordingHandler&)> arm;
    std::u16string recorded;  // the text after "URL = <path>\n"
    size_t callsUntilFailure;
    friend void PrintTo(const HandlerFailureCase& c, std::ostream* os) { *os << c.name; }
};

class HandlerFailureTest : public XmlParserTest,
                           public ::testing::WithParamInterface<HandlerFailureCase> {};

// The full run would be start a, start b, end b, start c, end c, end a. Throwing at b's start
// leaves 2 calls and throwing at b's end leaves 3, and nothing from c may follow.
TEST_P(HandlerFailureTest, StopsTheParseAndBecomesItsFailure) {
    GetParam().arm(handler_);
    const std::u16string path = host_.WriteFile("doc.xml", "<a><b/><c/></a>");
    XmlParser parser;
    const std::u16string message = MessageOf([&] { parser.ParseUrl(path, &handler_); });
    EXPECT_EQ(message, u"XmlParser::ParseUrl:URL = " + path + u"\n" + GetParam().recorded);
    EXPECT_EQ(handler_.calls.size(), GetParam().callsUntilFailure)
        << "nothing after the failing call of b";
}

// The instantiation prefix is empty, and each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    , HandlerFailureTest,
    ::testing::Values(HandlerFailureCase{"ProgramExceptionAtStart",
                                         [](RecordingHandler& h) {
                                             // A ProgramException's own text becomes the message
                                             // tail, followed by a newline.
                                             h.onStart = [](const std::u16string& name,
                                                            const XmlAttributeList&, XmlParser&) {
                                                 if (name == u"b")
                                                     throw ProgramException(u"no b here");
                                             };
                                         },
                                         u"no b here\n", 2},
                      HandlerFailureCase{"ProgramExceptionAtEnd",
                                         [](RecordingHandler& h) {
                                             h.onEnd = [](const std::u16string& name) {
                                                 if (name == u"b")
                                                     throw ProgramException(u"b ends badly");
                                             };
                                         },
                                         u"b ends badly\n", 3},
                      HandlerFailureCase{
                          "OtherException",
                          [](RecordingHandler& h) {
                              // A std::exception is wrapped in a fixed sentence followed by its
                              // what() text.
                              h.onEnd = [](const std::u16string& name) {
                                  if (name == u"b")
                                      throw std::runtime_error("disk on fire");
                              };
                          },
                          u"Unexpected exception in an element handler: disk on fire\n", 3},
                      HandlerFailureCase{"NotAnException",
                                         [](RecordingHandler& h) {
                                             // A thrown int carries no text, so only the fixed
                                             // sentence remains.
                                             h.onEnd = [](const std::u16string& name) {
                                                 if (name == u"b")
                                                     throw 42;
                                             };
                                         },
                                         u"Unexpected exception in an element handler\n", 3}),
    [](const auto& test) { return std::string(test.param.name); });

// The base handler's StartElement and EndElement each raise an assertion from a position of their
// own. bare fails on a's start; StartOnly gets past the start and fails on a's end, so the two
// messages differ.
TEST_F(XmlParserTest, HandlerWithoutOverridesFailsWithTheBaseAssertion) {
    struct StartOnly : XmlContentHandler {
        void StartElement(const std::u16string&, const XmlAttributeList&, XmlParser&) override {}
    };
    XmlContentHandler bare;
    StartOnly startOnly;
    const std::u16string path = host_.WriteFile("doc.xml", "<a/>");
    XmlParser parser;
    const std::u16string head = u"XmlParser::ParseUrl:URL = " + path + u"\n";
    EXPECT_EQ(MessageOf([&] { parser.ParseUrl(path, &bare); }),
              head + u"Exception Assertion!\nFile = XmlContentHandler\nLine = 34\n");
    EXPECT_EQ(MessageOf([&] { parser.ParseUrl(path, &startOnly); }),
              head + u"Exception Assertion!\nFile = XmlContentHandler\nLine = 38\n");
}

// This message has no "XmlParser::ParseUrl:URL" head, so the null check comes before any file is
// read or any error is wrapped; the path need not exist.
TEST_F(XmlParserTest, NullHandlerIsAnAssertion) {
    XmlParser parser;
    EXPECT_EQ(MessageOf([&] { parser.ParseUrl(u"C:\\x.xml", nullptr); }),
              u"Exception Assertion!\nFile = XmlParser\nLine = 139");
}

// After the failed parse, the missing file must report only its own message, with no leftover
// reader error, and the good document must parse as if the parser were new.
TEST_F(XmlParserTest, OneParserReadsAgainAfterAFailureWithoutItsOldErrorOrDepth) {
    const std::u16string bad = host_.WriteFile("bad.xml", "<a><b>");
    const std::u16string good = host_.WriteFile("good.xml", "<c>t</c>");
    const std::u16string absent = host_.WindowsPath(std::string("absent.xml"));
    XmlParser parser;
    MessageOf([&] { parser.ParseUrl(bad, &handler_); });
    EXPECT_EQ(MessageOf([&] { parser.ParseUrl(absent, &handler_); }),
              u"XmlParser::ParseUrl:Error processing file: " + absent);
    // The failed parse left "start a" and "start b" in calls.
    handler_.calls.clear();
    parser.ParseUrl(good, &handler_);
    EXPECT_EQ(handler_.calls, (std::vector<std::u16string>{u"start c", u"end c [t]"}));
}

// A reader factory that fails where a test says.
class FailingFactory : public platform::ISaxReaderFactory {
  public:
    // ParseFile always succeeds, and Release returns whatever count the factory was given.
    struct Reader : platform::ISaxReader {
        explicit Reader(int32_t releaseCount) : releaseCount_(releaseCount) {}
        bool ParseFile(std::u16string_view) override { return true; }
        int32_t Release() override { return releaseCount_; }
        int32_t releaseCount_;
    };

    // Tests set status and releaseCount before each parser is built; CreateReader copies both, and
    // a reader is attached only when status is Created.
    platform::SaxReaderStatus status = platform::SaxReaderStatus::Created;
    int32_t releaseCount = 0;

    platform::SaxReaderCreation CreateReader(platform::ISaxEvents&) override {
        platform::SaxReaderCreation creation;
        creation.status = status;
        if (status == platform::SaxReaderStatus::Created) {
            creation.reader = std::make_unique<Reader>(releaseCount);
        }
        return creation;
    }
};

// Building an XmlParser is enough to call CreateReader, so each refused creation fails inside the
// constructor, and each status has its own assertion position.
TEST(XmlParserCreation, ReaderFailuresAreAssertionsOfTheirOwnLines) {
    struct Case {
        platform::SaxReaderStatus status;
        int line;
    };
    const Case cases[] = {{platform::SaxReaderStatus::ReaderUnavailable, 53},
                          {platform::SaxReaderStatus::EventsRefused, 57},
                          {platform::SaxReaderStatus::ErrorHandlerRefused, 61}};
    FailingFactory factory;
    platform::Platform layer;
    layer.sax = &factory;
    platform::Install(&layer);
    for (const Case& c : cases) {
        factory.status = c.status;
        EXPECT_EQ(MessageOf([] { XmlParser parser; }),
                  u"Exception Assertion!\nFile = XmlParser\nLine = " + text::Decimal(c.line));
    }
    // With the platform still installed but no factory, the parser fails the same way as
    // ReaderUnavailable.
    layer.sax = nullptr;
    EXPECT_EQ(MessageOf([] { XmlParser parser; }),
              u"Exception Assertion!\nFile = XmlParser\nLine = 53");
    // The platform here is a local, and there is no fixture TearDown to remove it.
    platform::Install(nullptr);
}

// A negative count from Release makes destroying the parser raise an assertion. When the parser is
// destroyed while a ProgramException is already leaving the scope, that exception's own text is
// what the caller sees.
TEST(XmlParserCreation, BrokenReleaseIsAnAssertionUnlessAnotherExceptionIsUnderway) {
    FailingFactory factory;
    factory.releaseCount = -1;
    platform::Platform layer;
    layer.sax = &factory;
    platform::Install(&layer);
    EXPECT_EQ(MessageOf([] { XmlParser parser; }),
              u"Exception Assertion!\nFile = XmlParser\nLine = 81");
    EXPECT_EQ(MessageOf([] {
                  XmlParser parser;
                  throw ProgramException(u"first");
              }),
              u"first");
    platform::Install(nullptr);
}

}  // namespace
