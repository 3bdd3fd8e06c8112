// The rule that engines vouch for a character before it is handed out, on
// the engines' words alone (CharReadings), and the helpers that say where a
// name's fillers and a line's runs lie.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "consensus.h"
#include "matchocr.h"
#include "scan_frame.h"
#include "verify.h"
#include "vyr_log.h"

namespace {

// One engine's word: a character and its margin (the matcher's per mille
// lead over its next glyph as a fraction, a recogniser's share of its
// alphabet). The matcher's glyph fits its template as print the templates
// fit does (0.9), unless a case says otherwise.
EngineReading word(char ch, float margin, bool recogniser, float fit = 0.9f) {
  EngineReading r;
  r.ch = ch;
  r.margin = margin;
  r.certainty = recogniser ? margin : fit;
  r.sure = ch != 0 && (recogniser ? recogniserSure(margin, margin, false) : matcherSure(900, static_cast<int>(margin * 1000)));
  return r;
}

// An engine's word with its next likeliest symbol (a recogniser's unless
// told otherwise).
EngineReading runnerUp(char ch, float margin, char next, bool recogniser = true) {
  EngineReading r = word(ch, margin, recogniser);
  r.next = next;
  return r;
}

// The matcher's word with its next glyph.
EngineReading matched(char ch, float margin, char next) { return runnerUp(ch, margin, next, false); }

// The three engines' words on a position no check covers, `final` the
// matcher's reading.
CharReadings uncheckedWords(const EngineReading& matcher, const EngineReading& mrz, const EngineReading& english) {
  CharReadings r;
  r.final = matcher.ch;
  r.matcher = matcher;
  r.mrz = mrz;
  r.english = english;
  return r;
}

struct Case {
  const char* name;
  char final;
  EngineReading matcher, mrz, english;
  const char* twins;  // nullptr: no check covers the position
  bool vouched;
  bool englishLookalike = false;  // the English reading's template looks like final's
  bool matcherLookalike = false;  // the matcher's likewise
  bool matcherOutleaned = false;  // the line's own twins lean to the matcher's reading further
  bool matcherTorn = false;       // barely ahead of a look-alike on a small turned frame
  float finalBehind = -1;         // the matcher's score of final's template behind its own glyph (< 0: far)
  const char* rivals = "";        // the other characters the check passes in final's place
  bool matcherAmongThree = false;  // a third glyph all but tied with the matcher's best
};

CharReadings readingsOf(const Case& c) {
  CharReadings r;
  r.final = c.final;
  r.matcher = c.matcher;
  r.mrz = c.mrz;
  r.english = c.english;
  r.checked = c.twins != nullptr;
  r.twins = c.twins != nullptr ? c.twins : "";
  r.rivals = c.twins != nullptr ? std::string(c.rivals) + c.twins : "";
  r.englishLookalike = c.englishLookalike;
  r.matcherLookalike = c.matcherLookalike;
  r.matcherOutleaned = c.matcherOutleaned;
  r.matcherTorn = c.matcherTorn;
  r.matcherAmongThree = c.matcherAmongThree;
  // "Far" puts final's template a whole point behind the matcher's glyph.
  r.finalFit = c.matcher.certainty - (c.finalBehind >= 0 ? c.finalBehind : 1.f);
  return r;
}

const EngineReading kNone;

TEST(Vouching, TheEnginesWordsDecide) {
  const Case cases[] = {
      // Where no check covers the position: two sure engines, none against.
      {"matcher and MRZ recogniser", 'A', word('A', 0.05f, false), word('A', 0.9f, true), kNone, nullptr, true},
      {"the matcher short of a sure choice beside an MRZ recogniser not certain", 'E', word('E', 0.024f, false),
       word('E', 0.928f, true), kNone, nullptr, false},
      {"the same, the English recogniser reading alike unsurely", 'E', word('E', 0.024f, false),
       word('E', 0.928f, true), word('E', 0.411f, true), nullptr, true},
      {"the same, the MRZ recogniser certain", 'E', word('E', 0.024f, false), word('E', 0.995f, true), kNone, nullptr,
       true},
      // A glyph no template fits (NGUYEN's U read W by the matcher at 0.74
      // and by the MRZ recogniser): the English recogniser must be asked,
      // and must not read another character surely.
      {"a glyph no template fits, the English recogniser not asked", 'W', word('W', 0.003f, false, 0.738f),
       word('W', 0.995f, true), kNone, nullptr, false},
      {"the same, the English recogniser sure of another", 'W', word('W', 0.003f, false, 0.738f),
       word('W', 0.995f, true), word('U', 0.955f, true), nullptr, false},
      {"the same, the English recogniser unsure of another", 'L', word('L', 0.008f, false, 0.777f),
       word('L', 1.0f, true), word('E', 0.223f, true), nullptr, true},
      {"the same, the English recogniser reading alike", 'W', word('W', 0.003f, false, 0.738f),
       word('W', 0.995f, true), word('W', 0.9f, true), nullptr, true},
      // Under a check the pair stands as before, beside an English
      // recogniser sure of a twin the check cannot tell from it.
      {"the same under a check, the English recogniser sure of a twin", 'W', word('W', 0.003f, false, 0.738f),
       word('W', 0.995f, true), word('V', 0.9f, true), "V", true},
      {"a filler no template fits (the English recogniser reads none)", '<', word('<', 0.032f, false, 0.778f),
       word('<', 1.0f, true), kNone, nullptr, true},
      {"matcher and English recogniser", 'A', word('A', 0.01f, false), word('B', 0.3f, true), word('A', 0.8f, true),
       nullptr, true},
      // A matcher all but tied with its next glyph beside the English
      // recogniser needs the MRZ recogniser reading alike surely: a visa's
      // document code VC came back VE with all three reading E, the matcher
      // 0.002 ahead, the MRZ recogniser 0.331.
      {"the matcher all but tied beside the English recogniser", 'A', word('A', 0.005f, false),
       word('B', 0.3f, true), word('A', 0.8f, true), nullptr, false},
      {"the same, all three alike, the MRZ recogniser unsure", 'E', word('E', 0.002f, false), word('E', 0.331f, true),
       word('E', 0.957f, true), nullptr, false},
      {"the same, the MRZ recogniser sure", 'E', word('E', 0.002f, false), word('E', 0.8f, true),
       word('E', 0.957f, true), nullptr, true},
      {"a sure MRZ recogniser stands against matcher and English", 'O', word('O', 0.006f, false),
       word('Q', 0.98f, true), word('O', 0.77f, true), nullptr, false},
      // A matcher short of a sure choice beside an English recogniser all but
      // certain of the matcher's next glyph leaves two engines on that glyph,
      // however certain the MRZ recogniser: a small JPEG page's JONAS came
      // back JONAE, the matcher 0.005 or 0.011 ahead.
      {"the matcher barely ahead, the English recogniser certain of its next glyph", 'E',
       matched('E', 0.005f, 'S'), runnerUp('E', 0.997f, 'S'), runnerUp('S', 0.995f, 'E'), nullptr, false},
      {"the same, the English recogniser short of certain", 'E', matched('E', 0.005f, 'S'),
       runnerUp('E', 0.997f, 'S'), runnerUp('S', 0.9f, 'E'), nullptr, true},
      {"the same, the English recogniser certain of a third glyph", 'E', matched('E', 0.005f, 'S'),
       runnerUp('E', 0.997f, 'S'), runnerUp('B', 0.995f, 'E'), nullptr, true},
      {"the same, the matcher 0.011 ahead", 'E', matched('E', 0.011f, 'S'), runnerUp('E', 0.995f, 'S'),
       runnerUp('S', 0.994f, 'E'), nullptr, false},
      {"the same, the matcher sure of its choice", 'E', matched('E', 0.03f, 'S'), runnerUp('E', 0.997f, 'S'),
       runnerUp('S', 0.995f, 'E'), nullptr, true},
      {"the same under a check", 'E', matched('E', 0.005f, 'S'), runnerUp('E', 0.997f, 'S'),
       runnerUp('S', 0.995f, 'E'), "", true},
      {"the same, the matcher's next glyph another template of the letter", 'N', matched('N', 0.0f, 'N'),
       runnerUp('N', 1.0f, 'M'), runnerUp('N', 0.999f, 'M'), nullptr, true},
      {"the same on a filler, which the English recogniser reads as C", '<', matched('<', 0.005f, 'C'),
       runnerUp('<', 0.997f, 'C'), runnerUp('C', 0.995f, 'E'), nullptr, true},
      {"both recognisers, the character neither close behind the matcher's glyph nor far", 'H', word('N', 0.03f, false),
       word('H', 0.8f, true), word('H', 0.9f, true), nullptr, true, false, false, false, false, 0.06f},
      // A matcher whose glyph leads the character's own template by 0.07 or
      // more, a third glyph between them, stands against a pair whose MRZ
      // recogniser is short of 0.95: a small JPEG copy of a real page read
      // the I of OLIVIA as E so (the matcher I 0.059 ahead of Z, 0.105 of E).
      {"both recognisers, the character far behind the matcher's glyph", 'E', word('I', 0.059f, false),
       word('E', 0.919f, true), word('E', 0.969f, true), nullptr, false, false, false, false, false, 0.105f},
      {"the same, the MRZ recogniser at 0.95 or more", 'E', word('I', 0.059f, false), word('E', 0.963f, true),
       word('E', 0.945f, true), nullptr, true, false, false, false, false, 0.105f},
      {"the same, the character 0.06 behind", 'E', word('I', 0.059f, false), word('E', 0.919f, true),
       word('E', 0.969f, true), nullptr, true, false, false, false, false, 0.06f},
      {"a sure matcher stands against both recognisers", 'H', word('N', 0.075f, false), word('H', 0.76f, true),
       word('H', 0.94f, true), nullptr, false},
      {"but not against both all but certain", '0', word('U', 0.075f, false), word('0', 1.0f, true),
       word('0', 0.99f, true), nullptr, true},
      {"one sure engine", 'F', word('<', 0.034f, false), word('F', 0.24f, true), word('F', 0.98f, true), nullptr,
       false},
      {"a tie decides nothing", 'C', word('C', 0.0f, false), word('C', 0.9f, true), word('E', 0.9f, true), nullptr,
       false},
      {"all three alike, one recogniser sure", 'F', word('F', 0.019f, false), word('F', 0.5f, true),
       word('F', 0.8f, true), nullptr, true},
      {"all three alike, only the matcher sure", 'D', word('D', 0.052f, false), word('D', 0.576f, true),
       word('D', 0.07f, true), nullptr, false},
      // The English recogniser reading a look-alike: the matcher and a sure
      // MRZ recogniser stand only if it is certain.
      {"matcher and MRZ recogniser against an English look-alike", 'O', word('O', 0.041f, false),
       word('O', 0.981f, true), word('D', 0.266f, true), nullptr, false, true},
      {"the same, the MRZ recogniser certain", 'O', word('O', 0.041f, false), word('O', 0.995f, true),
       word('D', 0.266f, true), nullptr, true, true},
      {"both recognisers against a matcher sure of a look-alike", 'D', word('O', 0.028f, false),
       word('D', 0.802f, true), word('D', 0.921f, true), nullptr, false, false, true},
      {"the same, the matcher barely ahead", 'T', word('I', 0.01f, false), word('T', 0.988f, true),
       word('T', 0.975f, true), nullptr, true, false, true},
      {"the same, the MRZ recogniser all but certain", 'Q', word('B', 0.013f, false), word('Q', 1.0f, true),
       word('Q', 0.919f, true), nullptr, true, false, true},
      {"the same, the matcher's reading no look-alike", 'D', word('<', 0.028f, false), word('D', 0.802f, true),
       word('D', 0.921f, true), nullptr, true, false, false, false, false, 0.06f},
      {"matcher and MRZ recogniser, the English reading no look-alike", '<', word('<', 0.041f, false), word('<', 0.981f, true),
       word('C', 0.9f, true), nullptr, true},
      // The matcher reading the glyph the MRZ recogniser ranks next: two
      // engines see it, and the recogniser must read the character at 0.80
      // or more. Held-out damaged pages read JOHN as IOHN and BERNARD as
      // BERNARO, the English recogniser sure of the wrong letter each time.
      {"the matcher on the MRZ recogniser's runner-up, the recogniser under 0.80", 'I',
       runnerUp('J', 0.021f, 'I', false), runnerUp('I', 0.761f, 'J'), runnerUp('I', 0.977f, 'L'), nullptr, false,
       false, false, false, false, 0.021f},
      {"the same, the matcher barely ahead", 'O', runnerUp('D', 0.001f, 'O', false), runnerUp('O', 0.790f, 'D'),
       runnerUp('O', 0.943f, 'U'), nullptr, false, false, true, false, false, 0.001f},
      // Beside a matcher that scores the character well behind its glyph
      // (not torn, where the recognisers need 0.95), the limit is 0.80.
      {"the same, the matcher not torn, the recogniser at 0.80 or more", 'I', runnerUp('J', 0.05f, 'L', false),
       runnerUp('I', 0.82f, 'J'), runnerUp('I', 0.977f, 'L'), nullptr, true, false, false, false, false, 0.06f},
      {"the same, the recogniser under 0.80", 'I', runnerUp('J', 0.05f, 'L', false), runnerUp('I', 0.78f, 'J'),
       runnerUp('I', 0.977f, 'L'), nullptr, false, false, false, false, false, 0.06f},
      {"the same, the recogniser ranking another glyph next", 'I', runnerUp('J', 0.05f, 'L', false),
       runnerUp('I', 0.78f, 'T'), runnerUp('I', 0.977f, 'L'), nullptr, true, false, false, false, false, 0.06f},
      // Under a check: it decides between the readings offered, unless an
      // engine reads a look-alike the check passes too.
      {"all three alike under a check, no recogniser sure", 'C', runnerUp('C', 0.02f, 'G', false),
       word('C', 0.048f, true), word('C', 0.442f, true), "EL", true},
      // The check tells nothing between the character and a rival the
      // matcher cannot choose against: a recogniser must be sure of it (the
      // English one all but certain, or sure beside a matcher not tied). A
      // small JPEG page's state code GRC came back GRE, the matcher reading
      // E 0.014 ahead of C; another's C reads as unsurely the other way (the
      // matcher 0.002 ahead of E).
      {"all three alike under a check, the matcher undecided against a rival", 'E',
       runnerUp('E', 0.014f, 'C', false), runnerUp('E', 0.406f, 'G'), runnerUp('E', 0.074f, 'C'), "CDL", false},
      {"the same, the other way", 'C', runnerUp('C', 0.002f, 'E', false), runnerUp('C', 0.048f, 'E'),
       runnerUp('C', 0.442f, 'E'), "EL", false},
      {"the same, the English recogniser sure beside a matcher all but tied", 'E', runnerUp('E', 0.008f, 'C', false),
       runnerUp('E', 0.662f, 'C'), runnerUp('E', 0.754f, 'C'), "CDL", false},
      {"the same, the English recogniser sure beside a matcher not tied", 'E', runnerUp('E', 0.014f, 'C', false),
       runnerUp('E', 0.662f, 'C'), runnerUp('E', 0.754f, 'C'), "CDL", true},
      {"the same, the MRZ recogniser sure", 'E', runnerUp('E', 0.008f, 'C', false), runnerUp('E', 0.94f, 'C'),
       runnerUp('E', 0.616f, 'C'), "CDL", true},
      {"the same, the matcher's next glyph no rival", 'E', runnerUp('E', 0.014f, 'F', false),
       runnerUp('E', 0.406f, 'G'), runnerUp('E', 0.074f, 'C'), "CDL", true},
      {"the same, the matcher choosing surely", 'E', runnerUp('E', 0.035f, 'C', false), runnerUp('E', 0.406f, 'G'),
       runnerUp('E', 0.074f, 'C'), "CDL", true},
      {"a card code's P against R, the matcher all but tied, the English recogniser all but certain", 'P',
       runnerUp('P', 0.007f, 'R', false), runnerUp('P', 0.693f, 'M'), runnerUp('P', 0.991f, 'A'), "R", true},
      {"the check refutes every other reading", 'K', word('K', 0.2f, false), word('X', 0.99f, true),
       word('X', 0.99f, true), "<", true},
      {"no twin: one sure engine", '8', word('B', 0.01f, false), word('8', 0.9f, true), kNone, "S", true},
      {"a twin read: matcher and a recogniser", '0', word('0', 0.02f, false), word('0', 1.0f, true),
       word('O', 0.2f, true), "U", true},
      {"a twin read: both recognisers all but certain", '0', word('U', 0.05f, false), word('0', 1.0f, true),
       word('0', 0.961f, true), "U", true},
      {"a twin read: both recognisers not certain enough", 'U', word('0', 0.041f, false), word('U', 0.969f, true),
       word('U', 0.962f, true), "0", false},
      {"a twin read: the matcher undecided between the twins", '0', word('U', 0.012f, false),
       word('0', 0.995f, true), word('0', 0.19f, true), "U", true},
      {"a twin read: the matcher decided for the twin", '0', word('U', 0.058f, false), word('0', 0.995f, true),
       word('0', 0.19f, true), "U", false},
      // An English recogniser unsure of the character that ranks the twin
      // next reads both: a small JPEG page's state code GRC came back GRE.
      {"the matcher undecided, the English recogniser unsure with the twin next", 'E', word('C', 0.001f, false),
       runnerUp('E', 0.898f, 'C'), runnerUp('E', 0.490f, 'C'), "CDL", false},
      {"the same, the English recogniser's next symbol no twin", 'E', word('C', 0.001f, false),
       runnerUp('E', 0.898f, 'C'), runnerUp('E', 0.490f, 'B'), "CDL", true},
      {"the same, the English recogniser's next symbol a rival but no look-alike", 'E', word('C', 0.001f, false),
       runnerUp('E', 0.898f, 'C'), runnerUp('E', 0.490f, 'A'), "CDL", true, false, false, false, false, -1, "A"},
      {"the same, the MRZ recogniser at 0.95, the English one ranking another twin next", 'E',
       word('C', 0.001f, false), runnerUp('E', 0.95f, 'C'), runnerUp('E', 0.490f, 'D'), "CDL", true},
      // Where the English recogniser ranks next the very twin the matcher
      // reads, only the MRZ recogniser reads the character surely, however
      // certain: a small JPEG visa's GRC came back GRE so.
      {"the same, the MRZ recogniser all but certain, the English one ranking the matcher's twin next", 'E',
       word('C', 0.011f, false), runnerUp('E', 0.999f, 'C'), runnerUp('E', 0.168f, 'C'), "CDL", false},
      // A recogniser unsure of the character whose next likeliest symbol is
      // a twin reads both: a document number's S read 8 by the matcher
      // (0.032 ahead) and, unsurely, by the MRZ recogniser.
      {"a twin next to an unsure recogniser's reading", '8', word('8', 0.032f, false), runnerUp('8', 0.158f, 'S'),
       kNone, "S", false},
      {"the same, the English recogniser reading the character surely", '8', word('8', 0.032f, false),
       runnerUp('8', 0.158f, 'S'), word('8', 0.9f, true), "S", true},
      {"the same, the recogniser's next symbol no twin", '8', word('8', 0.032f, false), runnerUp('8', 0.158f, 'B'),
       kNone, "S", true},
      {"a sure recogniser's next symbol a twin", '8', word('8', 0.032f, false), runnerUp('8', 0.8f, 'S'), kNone, "S",
       true},
      // The matcher reads the twin, but the line's own twins lean to it
      // further: the MRZ recogniser all but certain, the English one beside
      // it, decide.
      {"a twin of the print: MRZ recogniser certain, English alike", '0', word('U', 0.047f, false),
       word('0', 0.997f, true), word('0', 0.73f, true), "U", true, false, false, true},
      {"the same, the MRZ recogniser not all but certain", '0', word('U', 0.082f, false), word('0', 0.988f, true),
       word('0', 1.0f, true), "U", false, false, false, true},
      {"the same, the English recogniser reading another", 'S', word('8', 0.037f, false), word('S', 1.0f, true),
       word('B', 0.9f, true), "8", false, false, false, true},
      // On a small turned frame a matcher barely ahead of a look-alike: the
      // recognisers read the same blurred glyph, and only an all but certain
      // MRZ recogniser with the English one beside it vouches.
      {"torn on a small turned frame: all three alike", 'O', word('O', 0.018f, false), word('O', 0.946f, true),
       word('O', 0.993f, true), nullptr, false, false, false, false, true},
      {"torn: the English recogniser reading nothing", 'M', word('M', 0.026f, false), word('M', 0.8f, true), kNone,
       nullptr, false, false, false, false, true},
      {"torn: the MRZ recogniser all but certain, English alike", 'O', word('O', 0.018f, false),
       word('O', 0.995f, true), word('O', 0.6f, true), nullptr, true, false, false, false, true},
      {"torn: the MRZ recogniser all but certain, English another", 'O', word('O', 0.018f, false),
       word('O', 0.995f, true), word('D', 0.9f, true), nullptr, false, false, false, false, true},
      // The matcher reading another glyph barely ahead of its next one
      // chooses nothing: an all but certain MRZ recogniser with the English
      // one reading alike decides where no check covers the position.
      {"the matcher torn on another glyph: MRZ recogniser certain, English alike", 'M', word('W', 0.003f, false),
       word('M', 1.0f, true), word('M', 0.505f, true), nullptr, true},
      {"the same, the MRZ recogniser not all but certain", 'H', word('W', 0.007f, false), word('H', 0.977f, true),
       word('H', 0.679f, true), nullptr, false},
      {"the same, the English recogniser reading another", 'M', word('W', 0.015f, false), word('M', 1.0f, true),
       word('N', 0.512f, true), nullptr, false},
      {"the same, the matcher's lead a choice", 'M', word('W', 0.033f, false), word('M', 1.0f, true),
       word('M', 0.393f, true), nullptr, false},
      {"the same, the matcher reading nothing", 'M', kNone, word('M', 1.0f, true), word('M', 0.505f, true), nullptr,
       false},
      // An English recogniser unsure of the character that ranks the
      // matcher's glyph next reads both: on a small turned JPEG page the I of
      // CHRISTOPHE came back as T, the matcher reading I 0.012 ahead of T,
      // the MRZ recogniser T at 0.999, the English one T at 0.406, I next.
      {"the same, the English recogniser unsure with the matcher's glyph next", 'T', word('I', 0.012f, false),
       runnerUp('T', 0.999f, 'I'), runnerUp('T', 0.406f, 'I'), nullptr, false},
      {"the same, the English recogniser sure", 'T', word('I', 0.012f, false), runnerUp('T', 0.999f, 'I'),
       runnerUp('T', 0.8f, 'I'), nullptr, true},
      {"the same, the English recogniser unsure with another glyph next", 'T', word('I', 0.012f, false),
       runnerUp('T', 0.999f, 'I'), runnerUp('T', 0.406f, 'Y'), nullptr, true},
      // A matcher scoring the character's own template nearly as high as its
      // glyph is torn between the two: the recognisers' sure reading
      // decides where the MRZ one reaches 0.95 and no check covers it.
      {"the matcher torn between its glyph and the character: both recognisers sure", 'H', word('W', 0.023f, false),
       word('H', 0.989f, true), word('H', 0.935f, true), nullptr, true, false, true, false, false, 0.024f},
      {"the same, the English recogniser unsure", 'H', word('W', 0.007f, false), word('H', 0.977f, true),
       word('H', 0.679f, true), nullptr, false, false, true, false, false, 0.02f},
      {"the same, the MRZ recogniser short of 0.95", 'T', word('I', 0.025f, false), word('T', 0.915f, true),
       word('T', 0.974f, true), nullptr, false, false, true, false, false, 0.03f},
      // However little the torn matcher leads, unless the English recogniser
      // is all but certain: on JPEG copies of a real page the M of MARTIN
      // came back as H, the matcher reading M 0.012 ahead of N and H 0.029
      // behind, the recognisers H at 0.920 and 0.914.
      {"the same, the matcher barely leading", 'H', runnerUp('M', 0.012f, 'N', false), runnerUp('H', 0.920f, 'N'),
       runnerUp('H', 0.914f, 'R'), nullptr, false, false, false, false, false, 0.029f},
      {"the same, the MRZ recogniser at 0.95", 'H', runnerUp('M', 0.012f, 'N', false), runnerUp('H', 0.95f, 'N'),
       runnerUp('H', 0.914f, 'R'), nullptr, true, false, false, false, false, 0.029f},
      {"the same, the English recogniser all but certain", 'H', runnerUp('M', 0.012f, 'N', false),
       runnerUp('H', 0.920f, 'N'), runnerUp('H', 0.96f, 'R'), nullptr, true, false, false, false, false, 0.029f},
      // Both recognisers ranking the torn matcher's glyph next, neither
      // certain, put all three engines between the same two glyphs: on a
      // small JPEG copy of a real page the M of SPECIMEN came back as N.
      {"the same, both recognisers ranking the matcher's glyph next", 'N', runnerUp('M', 0.028f, 'N', false),
       runnerUp('N', 0.955f, 'M'), runnerUp('N', 0.869f, 'M'), nullptr, false, false, true, false, false, 0.028f},
      {"the same, the English recogniser certain", 'N', runnerUp('M', 0.028f, 'N', false),
       runnerUp('N', 0.955f, 'M'), runnerUp('N', 0.96f, 'M'), nullptr, true, false, true, false, false, 0.028f},
      {"the same, the MRZ recogniser certain", 'N', runnerUp('M', 0.028f, 'N', false), runnerUp('N', 0.995f, 'M'),
       runnerUp('N', 0.869f, 'M'), nullptr, true, false, true, false, false, 0.028f},
      {"the same, the MRZ recogniser ranking another glyph next", 'N', runnerUp('M', 0.028f, 'N', false),
       runnerUp('N', 0.955f, 'H'), runnerUp('N', 0.869f, 'M'), nullptr, true, false, true, false, false, 0.028f},
      // The same where the glyph both rank next is the one the matcher ranks
      // next, ahead of the character, and the MRZ recogniser is short of
      // 0.95: on a small turned page the D of SCHMIDT came back as O, the
      // matcher reading B 0.011 ahead of D and O 0.019 behind; a blurred
      // card's H, read W with N next, reads.
      {"the same, both ranking next the glyph the matcher ranks next", 'O', runnerUp('B', 0.011f, 'D', false),
       runnerUp('O', 0.867f, 'D'), runnerUp('O', 0.879f, 'D'), nullptr, false, false, false, false, false, 0.019f},
      {"the same, the MRZ recogniser at 0.95 or more", 'H', runnerUp('W', 0.016f, 'N', false),
       runnerUp('H', 0.989f, 'N'), runnerUp('H', 0.925f, 'N'), nullptr, true, false, false, false, false, 0.024f},
      {"the same, the recognisers ranking different glyphs next: still short of 0.95", 'O',
       runnerUp('B', 0.011f, 'D', false), runnerUp('O', 0.867f, 'D'), runnerUp('O', 0.879f, 'Q'), nullptr, false, false,
       false, false, false, 0.019f},
      {"the same, the matcher leaning to its glyph", 'P', word('F', 0.034f, false), word('P', 0.979f, true),
       word('P', 0.982f, true), nullptr, false, false, true, false, false, 0.058f},
      {"the same, under a check whose twin the matcher reads", 'U', word('0', 0.041f, false), word('U', 0.969f, true),
       word('U', 0.962f, true), "0", false, false, false, false, false, 0.041f},
      // Under a check that passes no reading offered but the character, one
      // sure engine is enough; a reading the check passes too, look-alike or
      // not, leaves the check no choice to make: a sex read M by the MRZ
      // recogniser and F by the matcher (both sex codes), a card's code T
      // read R (CR and CT both codes).
      {"a check that passes no other reading offered", 'M', word('W', 0.05f, false), word('M', 0.9f, true), kNone, "",
       true, false, false, false, false, -1, "F<X"},
      {"the matcher reads another code the check passes", 'M', word('F', 0.05f, false), word('M', 0.9f, true), kNone,
       "", false, false, false, false, false, -1, "F<X"},
      {"the English recogniser does", 'T', word('T', 0.006f, false), word('T', 0.746f, true), word('R', 0.6f, true),
       "", false, false, false, false, false, -1, "RP"},
      {"the same, the MRZ recogniser all but certain", 'T', word('T', 0.006f, false), word('T', 0.995f, true),
       word('R', 0.6f, true), "", true, false, false, false, false, -1, "RP"},
      // A matcher among three all but tied glyphs (a JPEG page's M scored H,
      // N and M within 0.013; all three engines read H): the MRZ recogniser
      // must read the character as surely as beside a torn matcher.
      {"among three: all three alike, the MRZ recogniser short of 0.95", 'H', word('H', 0.011f, false),
       word('H', 0.876f, true), word('H', 0.944f, true), nullptr, false, false, false, false, false, -1, "", true},
      {"among three: the MRZ recogniser at 0.95 or more", 'H', word('H', 0.011f, false), word('H', 0.96f, true),
       word('H', 0.944f, true), nullptr, true, false, false, false, false, -1, "", true},
      {"among three: the matcher on another glyph, both recognisers sure", 'H', word('M', 0.004f, false),
       word('H', 0.869f, true), word('H', 0.892f, true), nullptr, false, false, false, false, false, -1, "", true},
      {"the same, the MRZ recogniser at 0.95 or more", 'H', word('M', 0.004f, false), word('H', 0.989f, true),
       word('H', 0.935f, true), nullptr, true, false, false, false, false, -1, "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(readingsOf(c).vouched(), c.vouched) << c.name;
}

// On a small turned frame the English recogniser is asked beside a pair of
// the matcher and an MRZ recogniser short of 0.95 that needs no third word;
// certain of the glyph both others rank next, it leaves the letter refused.
// A small turned page's HANSEN came back MANSEN: the matcher M 0.076 ahead
// of H, the MRZ recogniser M at 0.751 with H next, the English one H at
// 0.959.
TEST(Vouching, TheEnglishWordAsideOnASmallTurnedFrame) {
  const struct {
    const char* name;
    EngineReading aside;
    bool vouched;
    char mrzNext = 'H';
  } cases[] = {
      {"not asked", kNone, true},
      {"certain of the glyph both rank next", runnerUp('H', 0.959f, 'M'), false},
      {"short of certain", runnerUp('H', 0.9f, 'M'), true},
      {"certain of a glyph neither ranks next", runnerUp('B', 0.99f, 'M'), true},
      {"certain of the glyph only the matcher ranks next", runnerUp('H', 0.99f, 'M'), true, 'N'},
      {"certain of the letter", runnerUp('M', 0.99f, 'H'), true},
  };
  for (const auto& c : cases) {
    CharReadings r = uncheckedWords(matched('M', 0.076f, 'H'), runnerUp('M', 0.751f, c.mrzNext), kNone);
    r.turnedUnchecked = true;
    r.englishAside = c.aside;
    EXPECT_EQ(r.vouched(), c.vouched) << c.name;
  }
}

// Where no check covers a character the MRZ recogniser reads, its readings
// of the run at half and at 0.6 of the size must read it too, by a margin of
// 0.2 or more. A JPEG page's GARCIA came back GAREIA with all three engines
// sure of the E (the matcher 0.018 ahead, the English recogniser 0.767); at
// half size the MRZ recogniser read C. A smaller reading of another
// character contradicts the full-size one (readsOtherWhenSmaller), which
// bars a second look at the page; one merely unsure does not.
TEST(Vouching, TheRunReadSmaller) {
  const struct {
    const char* name;
    EngineReading half;
    bool vouched;
    bool contradicts;
    bool checked = false;
    char mrz = 'E';  // the MRZ recogniser's reading at full size
    EngineReading sixTenths = runnerUp('E', 0.9f, 'C');
  } cases[] = {
      {"not read", kNone, true, false},
      {"reads the letter surely", runnerUp('E', 0.9f, 'C'), true, false},
      {"reads the letter at the limit", runnerUp('E', 0.2f, 'C'), true, false},
      {"reads the letter with a margin under 0.2", runnerUp('E', 0.144f, 'C'), false, false},
      {"reads another letter", runnerUp('C', 0.7f, 'E'), false, true},
      {"reads another letter under a check", runnerUp('C', 0.7f, 'E'), true, false, true},
      // The matcher and the English recogniser vouch against it, as before.
      {"reads another letter, as at full size", runnerUp('C', 0.7f, 'E'), true, false, false, 'C'},
      {"reads it at half size, another letter at 0.6", runnerUp('E', 0.9f, 'C'), false, true, false, 'E',
       runnerUp('C', 0.3f, 'E')},
      {"under 0.2 at half size, another letter at 0.6", runnerUp('E', 0.144f, 'C'), false, true, false, 'E',
       runnerUp('C', 0.477f, 'E')},
      {"reads it at half size, under 0.2 at 0.6", runnerUp('E', 0.9f, 'C'), false, false, false, 'E',
       runnerUp('E', 0.1f, 'C')},
      {"not read at 0.6", runnerUp('E', 0.9f, 'C'), true, false, false, 'E', kNone},
  };
  for (const auto& c : cases) {
    const EngineReading mrz = c.mrz == 'E' ? runnerUp('E', 0.98f, 'C') : runnerUp(c.mrz, 0.3f, 'E');
    CharReadings r = uncheckedWords(matched('E', 0.018f, 'L'), mrz, runnerUp('E', 0.96f, 'C'));
    r.checked = c.checked;
    r.mrzSmaller[0] = c.half;
    r.mrzSmaller[1] = c.sixTenths;
    EXPECT_EQ(r.vouched(), c.vouched) << c.name;
    EXPECT_EQ(r.readsOtherWhenSmaller(), c.contradicts) << c.name;
  }
}

// Under a check that weighs a letter and a digit alike (S and 8, U and 0) the
// halved and 0.6 runs test the character against its twins only: the check
// tells every other character apart. The engines' words are those of a small
// JPEG passport whose document number's S all three read as 8.
TEST(Vouching, TheRunReadSmallerUnderACheck) {
  const struct {
    const char* name;
    char final;
    const char* twins;
    EngineReading half;
    bool vouched;
    bool contradicts;
    EngineReading sixTenths = kNone;
  } cases[] = {
      {"not read smaller", '8', "S", kNone, true, false},
      {"reads the twin", '8', "S", runnerUp('S', 0.4f, '8'), false, true},
      {"reads it under 0.2, the twin next", '8', "S", runnerUp('8', 0.032f, 'S'), false, false},
      {"reads it under 0.2, another next", '8', "S", runnerUp('8', 0.032f, 'B'), true, false},
      {"reads it surely, the twin next", '8', "S", runnerUp('8', 0.3f, 'S'), true, false},
      {"reads the twin at 0.6 only", '8', "S", runnerUp('8', 0.9f, 'S'), false, true, runnerUp('S', 0.3f, '8')},
      {"reads a character the check tells apart", '0', "U", runnerUp('O', 0.39f, '0'), true, false},
      {"reads the digit's letter twin", '0', "U", runnerUp('U', 0.5f, '0'), false, true},
      // Twins of one kind (a state code's C and E) are the code table's and
      // the engines' to tell: the run is not read smaller for them.
      {"twins of one kind only", 'E', "C", runnerUp('C', 0.7f, 'E'), true, false},
  };
  for (const auto& c : cases) {
    CharReadings r;
    r.final = c.final;
    r.checked = true;
    r.twins = c.twins;
    r.rivals = c.twins;
    r.matcher = matched(c.final, 0.020f, c.twins[0]);
    r.mrz = runnerUp(c.final, 0.846f, '3');
    r.english = runnerUp(c.final, 0.969f, c.twins[0]);
    r.mrzSmaller[0] = c.half;
    r.mrzSmaller[1] = c.sixTenths;
    EXPECT_EQ(r.vouched(), c.vouched) << c.name;
    EXPECT_EQ(r.readsOtherWhenSmaller(), c.contradicts) << c.name;
  }
}

// Under a check, a character that no engine reads has only the check behind
// it, which two errors can pass together (an optional data's 0 turned into
// O by the O/0 repair beside an 8 misread for 6): the matcher's choice
// between the character and its twins does not stand for it where the
// matcher, free to read any glyph of the class, reads another. A
// recogniser unsure of its symbol reads its runner-up as well. Where the
// free reading is one the check passes too (Y weighs as O), the matcher
// reads against the character, whatever it chooses among the look-alikes.
TEST(Vouching, NoEngineReadsTheCharacter) {
  const struct {
    const char* name;
    char matcherFree;
    EngineReading mrz, english;
    bool vouched;
  } cases[] = {
      {"the matcher reads 0, the MRZ recogniser 0", '0', word('0', 1.0f, true), kNone, false},
      {"the matcher reads O when free", 'O', word('0', 1.0f, true), kNone, true},
      {"the MRZ recogniser reads O", '0', word('O', 0.9f, true), kNone, true},
      {"the English recogniser reads O", '0', word('0', 0.9f, true), word('O', 0.9f, true), true},
      // O and 0 read alike by every engine: the check tells them apart.
      {"an unsure MRZ recogniser ranks O next", '0', runnerUp('0', 0.18f, 'O'), kNone, true},
      {"an unsure English recogniser ranks O next", '0', word('0', 1.0f, true), runnerUp('0', 0.04f, 'O'), true},
      {"a sure MRZ recogniser ranks O next", '0', runnerUp('0', 0.9f, 'O'), kNone, false},
      {"the free reading one the check passes, the MRZ recogniser unsure", 'Y', runnerUp('O', 0.12f, '0'), kNone,
       false},
      {"the same, the English recogniser sure", 'Y', runnerUp('O', 0.12f, '0'), word('O', 0.9f, true), false},
      {"the same, both recognisers all but certain", 'Y', word('O', 0.995f, true), word('O', 0.96f, true), true},
      {"the free reading one the check refuses, the MRZ recogniser unsure", 'B', runnerUp('O', 0.12f, '0'), kNone,
       true},
  };
  for (const auto& c : cases) {
    CharReadings r;
    r.final = 'O';
    r.checked = true;
    r.twins = "E";
    r.rivals = "EY";
    r.matcher = word('O', 0.109f, false);
    r.matcherFree = c.matcherFree;
    r.mrz = c.mrz;
    r.english = c.english;
    EXPECT_EQ(r.vouched(), c.vouched) << c.name;
  }
}

// Two misreadings the check passes together: the Os of 0O0000O0 weigh 24 x 3
// and 24 x 7, so the document number's check digit 0 holds for them as for
// 00000000. Where the engines offer a 0 at both (an unsure MRZ recogniser's
// runner-up, the matcher's free reading) and the MRZ recogniser reads
// neither O at 0.95 or more, each 0 is a rival of its O, and a twin (the
// templates look alike); one doubtful position alone, or an MRZ recogniser
// reading one of them at 0.95, adds nothing.
TEST(Vouching, TwoMisreadingsMakingUpForEachOther) {
  vyr_set_log_dummy(1);
  ASSERT_EQ(match_init(VYR_MODELS_DIR), 0);
  const std::string text = "0O0000O0<0";
  const auto check = [](char* item) { return verify(item); };
  const std::vector<ReadRun> runs = {{0, 8, 'O', check, 0, 9}, {9, 9, 'N', check, 0, 9}};
  const struct {
    const char* name;
    EngineReading at1, at6;  // the MRZ recogniser's word on the two Os
    char free6;              // the matcher's free reading of the second O
    std::vector<int> grown;
  } cases[] = {
      {"both Os read unsurely, 0 next", runnerUp('O', 0.12f, '0'), runnerUp('O', 0.112f, '0'), 'O', {1, 6}},
      {"the matcher reading 0 beside a sure MRZ recogniser", runnerUp('O', 0.12f, '0'), word('O', 0.9f, true), '0',
       {1, 6}},
      {"the same, the MRZ recogniser at 0.95", runnerUp('O', 0.12f, '0'), word('O', 0.95f, true), '0', {}},
      {"one O read unsurely", runnerUp('O', 0.12f, '0'), word('O', 0.9f, true), 'O', {}},
      {"runners-up the check refuses together", runnerUp('O', 0.12f, 'Q'), runnerUp('O', 0.112f, 'D'), 'O', {}},
  };
  for (const auto& c : cases) {
    std::vector<CharReadings> readings(text.size());
    for (std::size_t p = 0; p < text.size(); ++p) {
      readings[p].final = text[p];
      readings[p].checked = true;
      readings[p].matcher = word(text[p], 0.1f, false);
      readings[p].mrz = word(text[p], 1.0f, true);
    }
    readings[1].mrz = c.at1;
    readings[6].mrz = c.at6;
    readings[6].matcherFree = c.free6;
    EXPECT_EQ(add_joint_rivals(text.c_str(), runs, readings), c.grown) << c.name;
    const bool joint = !c.grown.empty();
    for (int p : {1, 6}) {
      EXPECT_EQ(readings[static_cast<std::size_t>(p)].rivals.find('0') != std::string::npos, joint) << c.name;
      EXPECT_EQ(readings[static_cast<std::size_t>(p)].twins.find('0') != std::string::npos, joint) << c.name;
    }
  }
}

// On a small turned frame, where no check covers the position, a matcher
// torn between the character and its next glyph beside an MRZ recogniser
// that is not sure enough and ranks the same glyph next leaves the
// character to the English recogniser, which must be asked, and which
// stands for it only when certain or ranking another glyph next (HUGO read
// HUSO by all three, each ranking G next). Level frames keep the old rules:
// the 272-pixel UK specimen's D reads with all three ranking O next.
TEST(Vouching, OneRunnerUpOnSmallTurnedFrames) {
  const struct {
    const char* name;
    bool turned;
    EngineReading matcher, mrz, english;
    bool vouched;
  } cases[] = {
      {"all three rank G next", true, matched('S', 0.035f, 'G'), runnerUp('S', 0.776f, 'G'), runnerUp('S', 0.882f, 'G'),
       false},
      {"the English recogniser not asked yet", true, matched('S', 0.035f, 'G'), runnerUp('S', 0.776f, 'G'), kNone, false},
      {"the English recogniser reads another letter", true, matched('S', 0.035f, 'G'), runnerUp('S', 0.776f, 'G'),
       runnerUp('B', 0.9f, 'S'), false},
      {"the English recogniser certain", true, matched('S', 0.035f, 'G'), runnerUp('S', 0.776f, 'G'),
       runnerUp('S', 0.96f, 'G'), true},
      {"the English recogniser ranks another glyph next", true, matched('S', 0.035f, 'G'), runnerUp('S', 0.776f, 'G'),
       runnerUp('S', 0.882f, 'B'), true},
      {"the MRZ recogniser ranks another glyph next", true, matched('S', 0.035f, 'G'), runnerUp('S', 0.776f, 'B'),
       runnerUp('S', 0.882f, 'G'), true},
      {"the MRZ recogniser at 0.95", true, matched('S', 0.035f, 'G'), runnerUp('S', 0.95f, 'G'),
       runnerUp('S', 0.882f, 'G'), true},
      {"the matcher 0.045 ahead", true, matched('S', 0.045f, 'G'), runnerUp('S', 0.776f, 'G'),
       runnerUp('S', 0.882f, 'G'), true},
      {"a level frame", false, matched('D', 0.018f, 'O'), runnerUp('D', 0.580f, 'O'), runnerUp('D', 0.927f, 'O'), true},
  };
  for (const auto& c : cases) {
    CharReadings r = uncheckedWords(c.matcher, c.mrz, c.english);
    r.turnedUnchecked = c.turned;
    EXPECT_EQ(r.vouched(), c.vouched) << c.name;
  }
}

// Where nothing covers a field of letters and digits (a visa's optional
// data), a matcher barely choosing a digit over a letter, or a letter over
// a digit, leaves the choice to a sure MRZ recogniser: a JPEG copy of a real
// visa read its B as 8 with the English recogniser certain, and another
// copy read the same glyph B just as narrowly.
TEST(Vouching, ALetterOrADigitNothingTellsApart) {
  const struct {
    const char* name;
    bool lettersAndDigits;
    EngineReading matcher, mrz, english;
    bool vouched;
  } cases[] = {
      {"8 barely over B, the MRZ recogniser unsure", true, matched('8', 0.011f, 'B'), runnerUp('8', 0.668f, 'B'),
       runnerUp('8', 0.986f, 'B'), false},
      {"B barely over 8, the MRZ recogniser unsure", true, matched('B', 0.011f, '8'), runnerUp('B', 0.616f, '8'),
       runnerUp('B', 0.922f, '8'), false},
      {"the MRZ recogniser sure", true, matched('8', 0.011f, 'B'), runnerUp('8', 0.8f, 'B'), runnerUp('8', 0.986f, 'B'),
       true},
      {"the MRZ recogniser sure of another", true, matched('8', 0.011f, 'B'), runnerUp('B', 0.8f, '8'),
       runnerUp('8', 0.986f, 'B'), false},
      {"the matcher sure of its choice", true, matched('8', 0.03f, 'B'), runnerUp('8', 0.668f, 'B'),
       runnerUp('8', 0.986f, 'B'), true},
      {"the matcher's next glyph a digit too", true, matched('8', 0.011f, '3'), runnerUp('8', 0.668f, '3'),
       runnerUp('8', 0.986f, '3'), true},
      {"the matcher's next glyph a filler", true, matched('A', 0.011f, '<'), runnerUp('A', 0.668f, '<'),
       runnerUp('A', 0.986f, 'R'), true},
      {"a field whose format tells", false, matched('8', 0.011f, 'B'), runnerUp('8', 0.668f, 'B'),
       runnerUp('8', 0.986f, 'B'), true},
  };
  for (const auto& c : cases) {
    CharReadings r = uncheckedWords(c.matcher, c.mrz, c.english);
    r.lettersAndDigits = c.lettersAndDigits;
    EXPECT_EQ(r.vouched(), c.vouched) << c.name;
  }
  CharReadings checked = uncheckedWords(matched('8', 0.011f, 'B'), kNone, kNone);
  checked.checked = true;
  checked.lettersAndDigits = true;
  EXPECT_FALSE(checked.matcherAcrossKinds()) << "a check covers the position";
}

// A glyph printed far fainter than its line (a worn run) has lost the
// strokes that tell look-alikes apart: it stands on an MRZ recogniser at
// 0.95 or a sure English one, however sure the matcher is.
TEST(Vouching, AFaintGlyph) {
  const struct {
    const char* name;
    float inkShare;
    EngineReading matcher, mrz, english;
    bool vouched;
  } cases[] = {
      // PAUL's P, its bowl faded open: F to all three, P next.
      {"F for P, the MRZ recogniser sure, the English one unsure", 0.37f, matched('F', 0.069f, 'P'),
       runnerUp('F', 0.845f, 'P'), runnerUp('F', 0.581f, 'E'), false},
      {"the same, the English recogniser not asked", 0.37f, matched('F', 0.069f, 'P'), runnerUp('F', 0.845f, 'P'),
       kNone, false},
      {"the same on a glyph as deep as its line", 0.9f, matched('F', 0.069f, 'P'), runnerUp('F', 0.845f, 'P'),
       kNone, true},
      {"the MRZ recogniser as sure as beside a torn matcher", 0.37f, matched('F', 0.069f, 'P'),
       runnerUp('F', 0.95f, 'P'), kNone, true},
      {"the English recogniser sure", 0.37f, matched('F', 0.069f, 'P'), runnerUp('F', 0.845f, 'P'),
       runnerUp('F', 0.9f, 'P'), true},
      {"a faint filler, which the format vouches for", 0.37f, matched('<', 0.069f, 'K'), runnerUp('<', 0.845f, 'K'),
       kNone, true},
  };
  for (const auto& c : cases) {
    CharReadings r = uncheckedWords(c.matcher, c.mrz, c.english);
    r.inkShare = c.inkShare;
    EXPECT_EQ(r.vouched(), c.vouched) << c.name;
  }
  CharReadings checked = uncheckedWords(matched('F', 0.069f, 'P'), runnerUp('F', 0.845f, 'P'), kNone);
  checked.checked = true;
  checked.inkShare = 0.37f;
  EXPECT_FALSE(checked.faint()) << "a check covers the position";
}

// The matcher's lead counts for nothing only on a frame both scaled up
// twice or more and turned by 2 degrees or more to level its zone; each
// scan starts level, and a scan's turn does not outlive it.
TEST(Vouching, SmallTurnedFrames) {
  const struct {
    double upscale, turn;
    bool turned;
  } cases[] = {{2.7, 4.7, true},  {2.7, -4.8, true}, {2.0, 2.0, true},          {2.7, 1.5, false},
               {1.9, 5.0, false}, {1.0, 6.0, false}, {2.7, std::nan(""), false}};
  for (const auto& c : cases) {
    const FrameScale scale(c.upscale);
    EXPECT_FALSE(turnedLowResolutionFrame());
    setZoneTurn(c.turn);
    EXPECT_EQ(turnedLowResolutionFrame(), c.turned) << c.upscale << " " << c.turn;
  }
  const FrameScale outer(2.7);
  setZoneTurn(5.0);
  {
    const FrameScale inner(2.7);
    EXPECT_FALSE(turnedLowResolutionFrame());
  }
  EXPECT_TRUE(turnedLowResolutionFrame());
}

TEST(Vouching, NameTailsAndRuns) {
  // The fillers after the first three that follow a name: the format alone
  // vouches for them.
  const std::string line = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
  EXPECT_EQ(filler_tail(line.c_str(), 5, 43), 28);
  EXPECT_EQ(filler_tail("ABCD<<<", 0, 6), 7);  // three fillers only: no tail
  EXPECT_EQ(filler_tail("<<<<<<", 0, 5), 6);   // no name
  EXPECT_EQ(filler_tail("AB<<<<<<", 0, 7), 5);

  // X reads as letter or digit, and joins the O run beside it.
  const char* classes = "OOOOOXXXNNL";
  const std::vector<ReadRun> runs = class_runs(classes, 2, 10);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].first, 2);
  EXPECT_EQ(runs[0].last, 7);
  EXPECT_EQ(runs[0].cls, 'O');
  EXPECT_EQ(runs[1].first, 8);
  EXPECT_EQ(runs[1].cls, 'N');
  EXPECT_EQ(runs[2].cls, 'L');
}

// Two glyphs are one shape when each scores as a template of the other:
// the same glyph printed twice does, two glyphs of a different shape do not.
TEST(Vouching, GlyphsAlike) {
  vyr_set_log_dummy(1);
  ASSERT_EQ(match_init(VYR_MODELS_DIR), 0);
  cv::Mat* t = getTpl(4, 0);
  const cv::Size s = t[0].size();
  cv::Mat ink = cv::Mat::zeros(s.height + 20, 4 * s.width + 40, CV_8UC1);
  const auto place = [&](int glyph, int slot) {
    const cv::Rect at(10 + slot * (s.width + 6), 10, s.width, s.height);
    t[glyph].copyTo(ink(at));
    return at;
  };
  const cv::Rect zero1 = place(getIdxOfChar('0'), 0), zero2 = place(getIdxOfChar('0'), 1),
                 letterO = place(getIdxOfChar('O'), 2), letterX = place(getIdxOfChar('X'), 3);
  EXPECT_EQ(glyphs_alike(ink, zero1, zero2), 1000);
  EXPECT_LT(glyphs_alike(ink, zero1, letterO), 950);
  EXPECT_LT(glyphs_alike(ink, zero1, letterX), glyphs_alike(ink, zero1, letterO));
  EXPECT_EQ(glyphs_alike(ink, zero1, cv::Rect(ink.cols - 2, 0, s.width, s.height)), -1);
}

}  // namespace
