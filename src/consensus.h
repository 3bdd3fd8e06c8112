// How surely each engine read each character of an MRZ line, and the rule
// that a character no check digit can confirm is handed out only when two
// engines read it surely and alike.
//
// The engines are the OCR-B template matcher (on the binarised line), the
// MRZ recogniser and the English recogniser (on the colour line). Each gives
// a character per position with a certainty: the matcher its score (per
// mille) and its margin over the next glyph, a recogniser its probability
// and its margin over the next symbol. A check digit tells a misread digit
// of a date from the right one, but it weighs a letter by its value modulo
// 10 (0, A, K, U and '<' weigh alike), and no check covers the name, the
// head or a visa's optional data: there only the engines vouch for a
// character.
//
// Lines are the published hand-over lines of global.h: line 1 and 2 the
// colour lines g_rapidRec_line_1/2 with g_posRect1_rgb/g_posRect2_rgb and
// the binarised pair g_line12_2 with the halves of g_posRect_no_blank; line
// 3 g_rapidRec_line_3 with g_posRect3_rgb and g_line3 with g_posRect3.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// One engine's word on one position.
struct EngineReading {
  char ch = 0;           // 0: the engine gave no reading there
  char next = 0;         // the next likeliest glyph or symbol (0: none known)
  float certainty = 0;   // matcher: score / 1000; recogniser: probability
  float margin = 0;      // over the next likeliest character, same scale
  float third = 0;       // matcher: its lead over its third glyph, same scale
  bool sure = false;     // certainty and margin at or above the engine's limits
};

// The three engines' words on one position and the character handed out.
struct CharReadings {
  char final = 0;
  EngineReading matcher, mrz, english;
  // On a small turned frame where no check covers a character that the matcher
  // and an MRZ recogniser short of 0.95 read alike without the English
  // recogniser, the English recogniser's word, asked all the same and kept
  // apart: it weighs in one rule of vouched() only.
  EngineReading englishAside;
  // Where no check covers a character the engines vouch for and the MRZ
  // recogniser reads (or the check cannot tell it from a twin of the other
  // kind, testedSmaller()), that recogniser's readings of its run cut to half
  // and to 0.6 of its size: weigh in one rule of vouched() only.
  EngineReading mrzSmaller[2];
  float finalFit = 0;  // the matcher's score (per mille / 1000) of `final`'s own template
  // The look-alikes of `final` (templates alike) that the check covering
  // the position passes as well: 0 and U weigh alike in a check digit, C and
  // G where both make a state code. Empty where nothing covers the position
  // or where the check tells every look-alike apart. Where they exist,
  // `matcher` holds the matcher's choice among `final` and them.
  std::string twins;
  // Every other character of the position's class that the check passes in
  // `final`'s place, look-alike or not (the twins among them): an engine
  // reading one of these offers a reading the check cannot refuse.
  std::string rivals;
  bool checked = false;
  // The matcher's best glyph among all of the position's class, where
  // `matcher` holds its choice among `final` and its twins only; 0 where it
  // read nothing.
  char matcherFree = 0;
  // The matcher, or the English recogniser, reads another character whose
  // template looks like `final`'s: a doubt the other two engines, which
  // err on look-alikes too, may share.
  bool matcherLookalike = false;
  bool englishLookalike = false;
  // The matcher reads a twin, and the glyph leans to it less, by a clear
  // step, than the line's own glyphs handed out as that twin: the print's
  // shape of `final` that the templates take for the twin.
  bool matcherOutleaned = false;
  // On a small turned frame (turnedLowResolutionFrame), where no check
  // covers the position, the matcher reads `final` barely ahead of a
  // look-alike: the strokes that would tell them apart are blurred away,
  // and the recognisers, reading the same blurred glyph, err alike.
  bool matcherTorn = false;
  // Where no check covers the position, the matcher scores a third glyph
  // within a tie of its best: the strokes that set three letters apart are
  // lost (a JPEG page's M scored H 0.899, N 0.888, M 0.886), and the
  // recognisers, reading the same blocks, err alike.
  bool matcherAmongThree = false;
  // The position lies on a small turned frame (turnedLowResolutionFrame)
  // and no check covers it: where the matcher and the MRZ recogniser, both
  // short of sure choices, rank the same glyph next to `final`, the English
  // recogniser is asked, and an English reading that ranks it next as well,
  // short of certain, leaves all three torn between the two.
  bool turnedUnchecked = false;
  // The position's class holds letters and digits alike (a visa's optional
  // data): the format does not tell a letter from a digit there.
  bool lettersAndDigits = false;
  // How deep the glyph's ink lies below its paper, as a share of the
  // line's median over its other glyphs (1: as deep as the line's print).
  float inkShare = 1.f;
  // The glyph is printed far fainter than the rest of its line (a worn run,
  // a glare over the laminate), and no check covers it: the strokes that
  // tell look-alikes apart fade first, so the P of PAUL, its bowl faded
  // open, reads F to the matcher and the MRZ recogniser alike.
  bool faint() const;
  // The MRZ recogniser reads `final` at a margin of 0.95 or more: sure enough
  // to stand for it beside a torn matcher, a faint glyph or the line's print
  // of another character.
  bool mrzSureOfFinal() const;
  // No filler, the MRZ recogniser reads `final` at full size, and no check
  // covers it, or the check cannot tell it from a twin of the other kind (a
  // letter and a digit whose values differ by a multiple of ten, S and 8):
  // the characters whose run the smaller cuts read again.
  bool testedSmaller() const;
  // The MRZ recogniser's reading of the run cut smaller (mrzSmaller[cut]) reads
  // another character than `final`, or reads it with a margin under 0.2;
  // under a check, only a twin of `final` counts, read or ranked next (the
  // check tells the other characters apart itself).
  bool doubtedWhenSmaller(int cut) const;
  // Where testedSmaller(), a reading of the run cut smaller reads another
  // character (under a check, a twin): the run's own print read twice
  // contradicts itself.
  bool readsOtherWhenSmaller() const;
  // Engines that read `final` surely.
  int votes() const;
  // Whether the engines vouch for `final`. Nothing beside a matcher barely choosing
  // it over a glyph of the other kind (matcherAcrossKinds()) unless the MRZ
  // recogniser is sure of it; nothing where no check covers the position and the
  // matcher reads the glyph the MRZ recogniser ranks next, unless that recogniser
  // reads `final` at a margin of 0.80 or more; nothing where no check covers a letter
  // that the matcher reads short of a sure choice over its next glyph while the
  // English recogniser is all but certain of that glyph, however certain the MRZ
  // recogniser; nothing where the English recogniser's word kept aside (englishAside)
  // is all but certain of the glyph the matcher and the MRZ recogniser both rank
  // next; nothing where no check covers a character that the MRZ recogniser reads
  // but, reading the run at half or 0.6 of its size (mrzSmaller), reads otherwise or
  // with a margin under 0.2, nor where a check cannot tell it from a twin of the
  // other kind and those readings read the twin or rank it next under 0.2. Where the
  // matcher is torn, only an all but certain MRZ recogniser with the English one
  // reading alike (the pair that also vouches, where no check covers the position,
  // against a matcher barely reading another glyph); where it is among three, nothing
  // unless the MRZ recogniser reads `final` as surely as beside a torn matcher.
  // Elsewhere all three read it (where no check covers the position, a recogniser
  // surely), or two of them read it surely where no check covers the position; where
  // one does, the check decides between the readings offered unless an engine reads a
  // twin or another of the rivals, and then the matcher must prefer `final` with a
  // recogniser behind it, or both recognisers, which read the same colour crop and
  // err together, must be all but certain, or, beside a matcher barely reading a twin
  // (or outleaned, with the MRZ recogniser all but certain), the MRZ recogniser must
  // be sure with the English one reading alike; an English recogniser unsure of
  // `final` must not rank the matcher's twin next, nor any twin beside an MRZ
  // recogniser short of 0.95.
  bool vouched() const;
  // Two engines read `final` surely and none of the others stands against
  // them: a sure MRZ recogniser against the matcher and the English
  // recogniser, a sure matcher against the two recognisers unless both are
  // all but certain (or ahead on a look-alike, unless the MRZ recogniser is
  // all but certain; or, however short its lead over its next glyph, far
  // ahead of `final`'s own template, unless the MRZ recogniser reaches
  // 0.95), an English look-alike against the matcher and a not certain MRZ
  // recogniser. Where no check covers the position, a matcher whose best
  // template fits the glyph poorly makes a pair with the MRZ recogniser
  // only once the English recogniser has been asked and does not read
  // another character surely.
  bool pairVouches() const;
  // On a small turned frame where no check covers the position, the
  // engines asked all rank one glyph next to `final`, none surely enough
  // to tell the two apart; or the English recogniser, needed to tell, has
  // not been asked. On any other frame, where no check covers it, all three
  // rank one glyph next with the matcher all but tied between the two and
  // the MRZ recogniser short of 0.95.
  bool runnerUpShared() const;
  // Where no check covers a position that holds letters and digits alike,
  // the matcher reads `final` short of a sure choice over a glyph of the
  // other kind (8 over B): neither a check nor the format, which tells such
  // look-alikes apart elsewhere, tells them apart there.
  bool matcherAcrossKinds() const;
};

// A run of positions read as one item: first..last of the line, all in
// class `cls` ('L' letters and '<', 'N' digits and '<', 'O' either). When a
// check covers its positions itemFirst..itemLast (a check digit, the code
// table), `check` tests that item of the line (a copy, NUL-terminated) with
// one character put in the place of another.
struct ReadRun {
  int first, last;
  char cls;
  std::function<bool(char*)> check = nullptr;
  int itemFirst = 0, itemLast = -1;
};

// The sex at `position` of a line, one of the four codes of isMrzSex: a
// look-alike outside them (W for M) is no reading.
ReadRun sex_run(int position);

// The runs of first..last of a line in the classes `classes` gives (one
// letter per position of the line; X, matched by no pass, reads as O and
// joins the O run beside it).
std::vector<ReadRun> class_runs(const char* classes, int first, int last);

// A name field ends in fillers, and no part of a name stands after three
// of them: the position after the first three fillers that follow the name
// in text[first..last] when only fillers follow them to `last`, from where
// the format alone vouches for the fillers (the English recogniser reads
// none); last + 1 when there is no such tail.
int filler_tail(const char* text, int first, int last);

// The limits at which an engine's reading counts as sure: the matcher's
// best glyph strictly ahead of the next one (a tie decides nothing), a
// recogniser's symbol ahead of the next by kSureRecogniserMargin of what its
// alphabet held at that step.
bool matcherSure(int score, int margin);
bool recogniserSure(float probability, float margin, bool english);

// A check digit tells one misread character from the right one, but two
// misreadings can make up for each other: a damaged page's document number
// 00000000 came back as 0O0000O0, the two Os weighing 24 x 3 and 24 x 7, 240
// in all. Where the engines offer another character at two positions of one
// checked item of `runs` (the matcher's glyph, free or among the twins, and
// its next where it cannot choose; the MRZ recogniser's symbol, and its
// runner-up where it is not sure; nothing where that recogniser reads the
// character at 0.95 or more) and the check passes both together, each is
// added to its position's rivals, as a character the check passes alone is,
// and to its twins where the templates look alike. `readings` holds one
// entry per position of the line, text[i] handed out at i. Returns the
// positions whose twins grew, in order.
std::vector<int> add_joint_rivals(const char* text, const std::vector<ReadRun>& runs,
                                  std::vector<CharReadings>& readings);

// Reads the positions of `runs` on MRZ line `line` (1, 2 or 3) whose final
// characters are text[0 .. length-1]: the matcher and the MRZ recogniser on
// every run, the English recogniser on a run holding a position that the
// first two do not vouch for (and, on a small turned frame, its word kept
// aside on a run holding a character that the matcher and an MRZ recogniser
// short of 0.95 vouch for alone). `readings` receives one entry per position of
// the line (positions outside every run stay empty). False only when the
// line's published images or boxes do not fit the arguments.
bool read_line_votes(int line, const char* text, int length, const std::vector<ReadRun>& runs,
                     std::vector<CharReadings>& readings);

// The rule: every position of `runs` is read surely and alike by two
// engines, no glyph where no check decides is more alike (glyphs_alike) to
// the runs' print of a character an engine offers in its place than to
// their print of its own character while the MRZ recogniser is not sure of
// it, no character where a filler may stand and no check decides has the
// shape of the runs' fillers while an engine offers the filler and the MRZ
// recogniser is not sure of it, and no two positions of the runs whose
// glyphs the matcher finds to be one shape are handed out as different
// characters, unless neither position's class admits the other's character
// (a letter of a letters' run, a digit of a digits' run).
// Logs each position that fails it with `label`. -1 when all pass;
// otherwise the first failing position. `conflict`, when given, is set when
// the engines' words contradict each other or the line's own print (one
// shape handed out as two characters, a glyph nearer another character's
// print, a letter shaped as a filler, a run read smaller reading another
// character) rather than merely fall short.
int first_unvouched(const char* label, int line, const char* text, int length, const std::vector<ReadRun>& runs,
                    bool* conflict = nullptr);

// Whether the matcher and the MRZ recogniser both read text[position] of
// MRZ line `line`, the recogniser all but certain of it, the position read
// within `run` as first_unvouched reads it: for a character the document
// itself contradicts, which an engine's sure word does not settle.
bool read_certainly(int line, const char* text, int length, const ReadRun& run, int position);

// How alike the binarised glyphs in boxes a and b of the ink-bright line
// are, per mille (the matcher's score of one as a template for the other,
// at the nine positions about it, the lower of both ways); -1 when a glyph
// leaves the image.
int glyphs_alike(const cv::Mat& ink, cv::Rect a, cv::Rect b);
