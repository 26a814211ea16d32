#include "velm/sources/gpx_importer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// The system expat is built with DTD support; the entity amplification limits
// are declared only under this macro.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include "gpx_text_p.h"
#include "velm/package/numbers.h"
#include "velm/package/text_limits.h"

namespace velm {

std::string_view recordingModeName(RecordingMode mode) {
  switch (mode) {
    case RecordingMode::walk: return "walk";
    case RecordingMode::videoWalk: return "videoWalk";
  }
  return "walk";
}

std::string_view walkRecordingSourceName(WalkRecordingSource source) {
  switch (source) {
    case WalkRecordingSource::iPhone: return "iPhone";
    case WalkRecordingSource::appleWatch: return "appleWatch";
  }
  return "iPhone";
}

using ImportError = VelmGPXRouteImporter::ImportError;

namespace {
constexpr std::string_view kInvalidGPXText = "The selected file could not be parsed as GPX. ";
constexpr std::string_view kMissingRoutePointsText = "The selected GPX file does not contain any route points.";
}  // namespace

ImportError ImportError::invalidGPX(std::string_view reason) {
  return ImportError(Case::invalidGPX, std::string(kInvalidGPXText) + std::string(reason));
}
ImportError ImportError::invalidTextEncoding() {
  return ImportError(Case::invalidTextEncoding, "The selected GPX file is not valid UTF-8 text.");
}
ImportError ImportError::missingRoutePoints(std::string_view explanation) {
  std::string message(kMissingRoutePointsText);
  if (!explanation.empty()) message += " " + std::string(explanation);
  return ImportError(Case::missingRoutePoints, std::move(message));
}

std::string ImportError::reason() const {
  switch (kind()) {
    case Case::invalidGPX: return message().substr(kInvalidGPXText.size());
    case Case::missingRoutePoints:
      return message().size() > kMissingRoutePointsText.size() ? message().substr(kMissingRoutePointsText.size() + 1)
                                                               : std::string();
    case Case::invalidTextEncoding: break;
  }
  return {};
}

namespace {

// The element names the reader acts on. Everything else is `other`.
enum class Element : std::uint8_t {
  other,
  gpx,
  trk,
  trkpt,
  rtept,
  wpt,
  metadata,
  name,
  desc,
  description,
  time,
  ele,
  horizontalAccuracyMeters,
  speedMetersPerSecond,
  recordingID,
  durationSeconds,
  recordingMode,
  recordingSource,
  captureDeviceName,
  routeStartedAt,
  routeEndedAt,
  externalVideoReference,
  externalVideoStartedAt,
  externalVideoOffsetSeconds,
};

// Elements whose own text one of the rules reads.
constexpr bool carriesText(Element element) {
  switch (element) {
    case Element::other:
    case Element::gpx:
    case Element::trk:
    case Element::trkpt:
    case Element::rtept:
    case Element::wpt:
    case Element::metadata:
      return false;
    default:
      return true;
  }
}

Element classify(std::string_view name) {
  // Called for every element start: one switch on the length, then at most
  // three comparisons.
  const auto is = [name](std::string_view candidate) { return name == candidate; };
  switch (name.size()) {
    case 3:
      if (is("gpx")) return Element::gpx;
      if (is("trk")) return Element::trk;
      if (is("ele")) return Element::ele;
      if (is("wpt")) return Element::wpt;
      break;
    case 4:
      if (is("time")) return Element::time;
      if (is("name")) return Element::name;
      if (is("desc")) return Element::desc;
      break;
    case 5:
      if (is("trkpt")) return Element::trkpt;
      if (is("rtept")) return Element::rtept;
      break;
    case 8:
      if (is("metadata")) return Element::metadata;
      break;
    case 11:
      if (is("description")) return Element::description;
      if (is("recordingID")) return Element::recordingID;
      break;
    case 12:
      if (is("routeEndedAt")) return Element::routeEndedAt;
      break;
    case 13:
      if (is("recordingMode")) return Element::recordingMode;
      break;
    case 14:
      if (is("routeStartedAt")) return Element::routeStartedAt;
      break;
    case 15:
      if (is("durationSeconds")) return Element::durationSeconds;
      if (is("recordingSource")) return Element::recordingSource;
      break;
    case 17:
      if (is("captureDeviceName")) return Element::captureDeviceName;
      break;
    case 20:
      if (is("speedMetersPerSecond")) return Element::speedMetersPerSecond;
      break;
    case 22:
      if (is("externalVideoReference")) return Element::externalVideoReference;
      if (is("externalVideoStartedAt")) return Element::externalVideoStartedAt;
      break;
    case 24:
      if (is("horizontalAccuracyMeters")) return Element::horizontalAccuracyMeters;
      break;
    case 26:
      if (is("externalVideoOffsetSeconds")) return Element::externalVideoOffsetSeconds;
      break;
    default:
      break;
  }
  return Element::other;
}

// The separator expat puts between a namespace URI and the local part. A line
// feed cannot appear in either (expat refuses it in namespace declarations).
constexpr char kNamespaceSeparator = '\n';

// The local name: after the namespace separator, then after the last colon.
std::string_view localName(const char* expandedName) {
  std::string_view name(expandedName);
  if (const auto at = name.rfind(kNamespaceSeparator); at != std::string_view::npos) {
    name.remove_prefix(at + 1);
  }
  if (const auto at = name.rfind(':'); at != std::string_view::npos) name.remove_prefix(at + 1);
  return name;
}

// What the document held besides its complete points, to explain an import
// that found none.
struct PointCounts {
  std::size_t trackPoints = 0;  // every trkpt, complete or not
  std::size_t trackPointsWithoutTime = 0;
  std::size_t trackPointsWithoutPosition = 0;
  std::size_t routePoints = 0;
  std::size_t waypoints = 0;
};

struct GPXDocument {
  std::optional<Uuid> recordingID;
  std::optional<std::string> title;
  std::optional<std::string> walkDescription;
  std::optional<Date> createdAt;
  std::optional<double> durationSeconds;
  std::optional<RecordingMode> mode;
  std::optional<WalkRecordingSource> recordingSource;
  std::optional<std::string> captureDeviceName;
  std::optional<Date> routeStartedAt;
  std::optional<Date> routeEndedAt;
  std::optional<std::string> externalVideoReference;
  std::optional<Date> externalVideoStartedAt;
  std::optional<double> externalVideoOffsetSeconds;
  // Complete points in document order; an absent horizontal accuracy is
  // already the package's 0.
  std::vector<RoutePoint> points;
  PointCounts counts;
};


struct MutablePoint {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<Date> timestamp;
  std::optional<double> altitude;
  std::optional<double> horizontalAccuracy;
  std::optional<double> speed;
};

// The expat handlers' state for one document.
class GPXDocumentParser {
 public:
  GPXDocument document;
  bool foundGPXRoot = false;

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<GPXDocumentParser*>(self)->start(name, attributes);
  }
  static void XMLCALL onEnd(void* self, const XML_Char* /*name*/) {
    static_cast<GPXDocumentParser*>(self)->end();
  }
  static void XMLCALL onText(void* self, const XML_Char* text, int length) {
    auto* parser = static_cast<GPXDocumentParser*>(self);
    if (parser->collectingText_ && parser->cdataDepth_ == 0) {
      parser->currentText_.append(text, static_cast<std::size_t>(length));
    }
  }
  // CDATA sections reach the character handler too; they contribute no text.
  static void XMLCALL onCdataStart(void* self) { ++static_cast<GPXDocumentParser*>(self)->cdataDepth_; }
  static void XMLCALL onCdataEnd(void* self) {
    auto* parser = static_cast<GPXDocumentParser*>(self);
    if (parser->cdataDepth_ > 0) --parser->cdataDepth_;
  }

 private:
  void start(const XML_Char* expandedName, const XML_Char** attributes) {
    const std::string_view name = localName(expandedName);
    const Element element = classify(name);
    if (elementStack_.empty() && name == "gpx") foundGPXRoot = true;
    if (element == Element::rtept) ++document.counts.routePoints;
    if (element == Element::wpt) ++document.counts.waypoints;
    push(element);
    currentText_.clear();
    if (element == Element::trkpt) {
      MutablePoint point;
      for (const XML_Char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
        const std::string_view attributeName(attribute[0]);
        if (attributeName == "lat") {
          // A latitude beyond a pole is no position, like one that does not
          // parse: the point is left out.
          point.latitude = parseDecimal(attribute[1]);
          if (point.latitude && !(std::abs(*point.latitude) <= 90)) point.latitude.reset();
        } else if (attributeName == "lon") {
          point.longitude = parseDecimal(attribute[1]);
        }
      }
      currentPoint_ = point;
    }
    collectingText_ = carriesText(element);
  }

  // The parser pairs every end with its start, so the element ending is the
  // top of the stack.
  void end() {
    if (elementStack_.empty()) return;
    const Element element = elementStack_.back();
    if (element == Element::trkpt) {
      finishPoint();
    } else if (carriesText(element)) {
      const std::string_view text = gpx::trimmed(currentText_);
      if (!text.empty()) {
        if (currentPoint_) {
          applyPointRule(element, text);
        } else {
          applyDocumentRule(element, text);
        }
      }
    }
    pop();
    currentText_.clear();
    collectingText_ = !elementStack_.empty() && carriesText(elementStack_.back());
  }

  void finishPoint() {
    if (!currentPoint_) return;
    const MutablePoint& point = *currentPoint_;
    ++document.counts.trackPoints;
    if (!point.timestamp) ++document.counts.trackPointsWithoutTime;
    if (!point.latitude || !point.longitude) ++document.counts.trackPointsWithoutPosition;
    if (point.latitude && point.longitude && point.timestamp) {
      document.points.push_back(RoutePoint{*point.timestamp, *point.latitude, *point.longitude,
                                           point.altitude, point.horizontalAccuracy.value_or(0),
                                           point.speed});
    }
    currentPoint_.reset();
  }

  void applyPointRule(Element element, std::string_view text) {
    MutablePoint& point = *currentPoint_;
    switch (element) {
      case Element::ele: point.altitude = parseDecimal(text); break;
      case Element::time: point.timestamp = gpx::parseDate(text); break;
      case Element::horizontalAccuracyMeters: point.horizontalAccuracy = parseDecimal(text); break;
      case Element::speedMetersPerSecond: point.speed = parseDecimal(text); break;
      default: break;
    }
  }

  void applyDocumentRule(Element element, std::string_view text) {
    GPXDocument& d = document;
    switch (element) {
      case Element::name:
        if (openTracks_ > 0 || !d.title) d.title = std::string(utf8Prefix(text, kMaximumTitleBytes));
        break;
      case Element::desc:
      case Element::description:
        d.walkDescription = std::string(text);
        break;
      case Element::time:
        if (openMetadata_ > 0) d.createdAt = gpx::parseDate(text);
        break;
      case Element::recordingID: d.recordingID = Uuid::parse(text); break;
      case Element::durationSeconds: d.durationSeconds = parseDecimal(text); break;
      case Element::recordingMode:
        if (text == "walk") {
          d.mode = RecordingMode::walk;
        } else if (text == "videoWalk") {
          d.mode = RecordingMode::videoWalk;
        } else {
          d.mode.reset();
        }
        break;
      case Element::recordingSource:
        if (text == "iPhone") {
          d.recordingSource = WalkRecordingSource::iPhone;
        } else if (text == "appleWatch") {
          d.recordingSource = WalkRecordingSource::appleWatch;
        } else {
          d.recordingSource.reset();
        }
        break;
      case Element::captureDeviceName: d.captureDeviceName = std::string(text); break;
      case Element::routeStartedAt: d.routeStartedAt = gpx::parseDate(text); break;
      case Element::routeEndedAt: d.routeEndedAt = gpx::parseDate(text); break;
      case Element::externalVideoReference: d.externalVideoReference = std::string(text); break;
      case Element::externalVideoStartedAt: d.externalVideoStartedAt = gpx::parseDate(text); break;
      case Element::externalVideoOffsetSeconds:
        d.externalVideoOffsetSeconds = parseDecimal(text);
        break;
      default: break;
    }
  }

  void push(Element element) {
    elementStack_.push_back(element);
    if (element == Element::trk) ++openTracks_;
    if (element == Element::metadata) ++openMetadata_;
  }

  void pop() {
    if (elementStack_.empty()) return;
    const Element element = elementStack_.back();
    elementStack_.pop_back();
    if (element == Element::trk) --openTracks_;
    if (element == Element::metadata) --openMetadata_;
  }

  // Only the names that the rules test are kept; "contains trk" and
  // "contains metadata" are the two counters.
  std::vector<Element> elementStack_;
  std::size_t openTracks_ = 0;
  std::size_t openMetadata_ = 0;
  std::string currentText_;
  // Text is kept only while the innermost open element is one whose text a
  // rule reads; any other text is cleared before it could be used.
  bool collectingText_ = false;
  int cdataDepth_ = 0;
  std::optional<MutablePoint> currentPoint_;
};

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Entity expansion may at most make the parsed text this many times larger
// than the document (counted once the expansion passes the threshold below).
// Track files use no entities beyond the predefined ones, which are not
// counted, so the bound only ever stops entity bombs; it also bounds the text
// the reader collects.
constexpr float kMaximumEntityAmplification = 10.0f;
constexpr unsigned long long kEntityAmplificationThreshold = 4ull << 20;

// Bytes handed to expat per call: keeps its internal buffer small and lengths
// within its int parameters whatever the document size.
constexpr std::size_t kParseChunkBytes = 1u << 20;

// `leadingMark`: a byte order mark the reader put in front of the text, which
// expat counts as one column of the first line.
std::string describeParserError(XML_Parser parser, bool leadingMark) {
  const XML_Error code = XML_GetErrorCode(parser);
  const XML_LChar* description = code == XML_ERROR_NONE ? nullptr : XML_ErrorString(code);
  if (description == nullptr || *description == '\0') {
    return "The XML parser reported an unknown error.";
  }
  // The parser's own description, as a sentence.
  std::string reason(description);
  if (reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
  const XML_Size line = XML_GetCurrentLineNumber(parser);
  XML_Size column = XML_GetCurrentColumnNumber(parser);
  if (leadingMark && line == 1 && column > 0) --column;
  reason += " at line " + std::to_string(line) + ", column " + std::to_string(column + 1) + ".";
  return reason;
}

Expected<GPXDocument, ImportError> parseGPXDocument(std::string_view text) {
  // The encoding is fixed: the text is UTF-8 whatever its declaration says.
  ParserHandle parser(XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) return Unexpected(ImportError::invalidGPX("The XML parser reported an unknown error."));
  XML_Parser p = parser.get();
  // No external entity handler is installed, so external entities and the
  // external DTD subset are never loaded; parameter entities are not parsed.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaximumEntityAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kEntityAmplificationThreshold);

  GPXDocumentParser state;
  XML_SetUserData(p, &state);
  XML_SetElementHandler(p, &GPXDocumentParser::onStart, &GPXDocumentParser::onEnd);
  XML_SetCharacterDataHandler(p, &GPXDocumentParser::onText);
  XML_SetCdataSectionHandler(p, &GPXDocumentParser::onCdataStart, &GPXDocumentParser::onCdataEnd);

  // Told "UTF-8", expat still switches to UTF-16 when the text begins with a
  // UTF-16 byte order mark or with a zero byte beside "<". A UTF-8 byte order
  // mark in front settles the encoding before expat looks at the text.
  static constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";
  const bool leadingMark = !text.starts_with(kUTF8ByteOrderMark);
  if (leadingMark &&
      XML_Parse(p, kUTF8ByteOrderMark.data(), static_cast<int>(kUTF8ByteOrderMark.size()),
                false) != XML_STATUS_OK) {
    return Unexpected(ImportError::invalidGPX(describeParserError(p, leadingMark)));
  }

  std::size_t offset = 0;
  do {
    const std::size_t length = std::min(kParseChunkBytes, text.size() - offset);
    const bool isFinal = offset + length == text.size();
    if (XML_Parse(p, text.data() + offset, static_cast<int>(length), isFinal) != XML_STATUS_OK) {
      return Unexpected(ImportError::invalidGPX(describeParserError(p, leadingMark)));
    }
    offset += length;
  } while (offset < text.size());

  if (!state.foundGPXRoot) {
    return Unexpected(ImportError::invalidGPX("The XML document does not have a GPX root element."));
  }
  return std::move(state.document);
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Why a document gave no complete point: its track points lack what a route
// point needs, or it holds only a planned route or waypoints.
std::string missingPointsExplanation(const PointCounts& counts) {
  if (counts.trackPoints > 0) {
    std::string lacking;
    if (counts.trackPointsWithoutTime == counts.trackPoints) {
      lacking = "no readable time";
    } else if (counts.trackPointsWithoutPosition == counts.trackPoints) {
      lacking = "no readable position";
    } else {
      lacking = "no readable time or position";
    }
    return counted(counts.trackPoints, "track point has ", "track points have ") + lacking + ".";
  }
  if (counts.routePoints > 0) {
    std::string text = "It holds a planned route (" + counted(counts.routePoints, "route point", "route points") + ")";
    if (counts.waypoints > 0) text += " and " + counted(counts.waypoints, "waypoint", "waypoints");
    return text + " but no recorded track.";
  }
  if (counts.waypoints > 0) {
    return "It holds " + counted(counts.waypoints, "waypoint", "waypoints") + " but no recorded track.";
  }
  return {};
}

std::string titleFromFileName(std::string_view fileName) {
  std::string stem = std::filesystem::path(fileName).stem().string();
  if (stem.empty()) return std::string(fileName);
  return stem;
}

}  // namespace

Expected<VelmRoutePackage, ImportError> VelmGPXRouteImporter::importPackage(
    std::string_view text, std::optional<std::string_view> sourceFileName) const {
  return importPackage(text, sourceFileName, nullptr);
}

Expected<VelmRoutePackage, ImportError> VelmGPXRouteImporter::importPackageFromOwnedText(
    std::string text, std::optional<std::string_view> sourceFileName) const {
  return importPackage(text, sourceFileName, &text);
}

Expected<VelmRoutePackage, ImportError> VelmGPXRouteImporter::importPackage(
    std::string_view text, std::optional<std::string_view> sourceFileName, std::string* ownedText) const {
  VELM_TRY(GPXDocument document, parseGPXDocument(text));
  if (document.points.empty()) {
    return Unexpected(ImportError::missingRoutePoints(missingPointsExplanation(document.counts)));
  }

  std::vector<RoutePoint> points = sortedByTimestamp(std::move(document.points));
  // The list grew point by point; the package keeps it for as long as the
  // route is edited.
  points.shrink_to_fit();
  const Date start = document.routeStartedAt.value_or(points.front().timestamp);
  const Date end = document.routeEndedAt.value_or(points.back().timestamp);

  std::string title;
  if (document.title) {
    title = std::move(*document.title);
  } else if (sourceFileName && !sourceFileName->empty()) {
    title = titleFromFileName(*sourceFileName);
  } else {
    title = "Velm Walk Route";
  }

  std::vector<VideoReference> videoReferences;
  if (document.externalVideoReference) {
    VideoReference video;
    video.kind = std::string(kindName(VideoReference::Kind::externalCamera));
    video.displayName = *document.externalVideoReference;
    video.sourceIdentifier = *document.externalVideoReference;
    video.startsAt = document.externalVideoStartedAt;
    if (document.externalVideoOffsetSeconds) {
      video.offsetSeconds = document.externalVideoOffsetSeconds;
    } else if (document.externalVideoStartedAt) {
      video.offsetSeconds = gpx::secondsBetweenDates(start, *document.externalVideoStartedAt);
    }
    video.isEmbedded = false;
    videoReferences.push_back(std::move(video));
  }

  VelmRoutePackage package;
  Manifest& manifest = package.manifest;
  manifest.schemaVersion = kCurrentSchemaVersion;
  manifest.packageIdentifier = document.recordingID.value_or(Uuid::random());
  manifest.title = std::move(title);
  manifest.walkDescription = std::move(document.walkDescription);
  manifest.createdAt = document.createdAt.value_or(start);
  manifest.durationSeconds = document.durationSeconds.value_or(gpx::secondsBetweenDates(start, end));
  manifest.distanceMeters.reset();
  manifest.mode = std::string(recordingModeName(document.mode.value_or(RecordingMode::walk)));
  manifest.recordingSource = std::string(
      walkRecordingSourceName(document.recordingSource.value_or(WalkRecordingSource::iPhone)));
  manifest.captureDeviceName = std::move(document.captureDeviceName);
  manifest.routeStartedAt = start;
  manifest.routeEndedAt = end;
  manifest.routePointCount = static_cast<std::int64_t>(points.size());
  manifest.routePointsFile = std::string(kRoutePointsFileName);
  manifest.sourceGPXFile = std::string(kSourceGPXFileName);
  manifest.videoReferences = std::move(videoReferences);
  manifest.primaryVideoReferenceIndex.reset();
  manifest.mapBackground.reset();
  manifest.mapBackgrounds.reset();
  manifest.createdBy = std::string(kCreatedBy);

  // The points were put in stable timestamp order once, above; ordering them
  // again as package points would give the same list.
  package.routePoints = std::move(points);
  package.sourceGPX = ownedText ? std::move(*ownedText) : std::string(text);
  return package;
}

}  // namespace velm
