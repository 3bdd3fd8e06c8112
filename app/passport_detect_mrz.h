// The MRZ band check: does the bottom band of a page hold the bar of a
// machine-readable zone, and has the document stopped moving? Character-sized
// dark MSER blobs of the band's lightness are painted into a mask at half the
// band's scale (for a 1600-column band), the mask is closed horizontally so
// that the characters of a line merge into bars, and the centre of the longest
// bar of MRZ size goes to the motion gate. The mask handed on for the
// geometric line search (detect mode 1) is painted the same way from the
// band's ink plane.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

// 0 when the band holds an MRZ bar and the document did not move; mserMask
// then receives the blob mask of the band's ink plane (kMaskInkPlane; of the
// band itself for a grey band), 8-bit, (cols / f) x (rows / f) with f = cols
// / 600. -1: no wide closed blob; -2: no blob of MRZ-bar size;
// -80: the bar moved more than 5 mask pixels since the previous check.
// -7 ("image size error") for a band that cannot be scaled: empty, narrower
// than 600 columns, too low for the working size, or not 8 bits per channel.
// On any nonzero result mserMask is left untouched. With `lightMask`, it
// receives on success the mask of a colour band's lightness that the bar
// was found on (it stays untouched for a grey band, whose one mask is
// mserMask).
int check_mrz_main(cv::Mat& band, cv::Mat& mserMask, cv::Mat* lightMask = nullptr);

// The planes a blob mask is painted from: the Lab lightness (any other value),
// or the ink plane (inkPlane: coloured print comes out light).
constexpr int kMaskInkPlane = 3;

// The blob mask: the dark regions of an MSER search (delta, min and max
// area, max variation; 0.8 instead of the given variation when the grey image
// had to be brightened) on `plane` of the small band (a grey band is searched
// as it is), the boxes of regions with 0.25 < height / width < 4 filled with
// 255, scaled to the band's size divided by f. check_mrz_main passes delta 5,
// areas 8 to 100 and variation 0.8. Only the size of `band` is read.
cv::Mat mrz_get_mser_region(cv::Mat& band, cv::Mat& small, float f, float delta, float minArea,
                            float maxArea, float maxVariation, int plane);

// Closes the blob mask with a kernelWidth x 1 rectangle and keeps the bars
// with 13 < short side < 120 and long side > 440. The zone's centre goes to
// isMoved(0, ...): the middle of the two MRZ lines (zoneCentre), or where no
// two bars pair up, the longest bar's centre; a dark strip or a title bar
// elsewhere in the band does not move it. 0, -1, -2 or -80 as
// check_mrz_main. The image and the float argument are not read.
int mrz_detect_rect(cv::Mat& image, cv::Mat& mask, int kernelWidth, float);

// The middle of the longest pair of bars that lie as the two lines of one
// zone do: as long as each other to a tenth, one above the other, 0.8 to 3
// line heights apart. False (centre untouched) when no two bars do.
bool zoneCentre(const std::vector<cv::RotatedRect>& bars, cv::Point2f& centre);
