/*
 * Reads an SDMX-ML structure message into dataflow records and then into catalogue datasets.
 * read_dataflow_records pulls events from an XmlReader and feeds them to a DataflowCollector. The
 * collector opens a record at each Dataflow start, gathers the text of name, description and
 * annotation elements inside it, and closes the record at the Dataflow end. read_sdmx_dataflows
 * keeps the records the config's page_url can link, and list_sdmx fetches the listing and reads it
 * that way.
 */
#include "sources/sdmx.h"

#include <cstdint>
#include <utility>

#include "core/fetch.h"
#include "core/run_context.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/xml_reader.h"
#include "sources/toolkit.h"

namespace quorvane::sources {
namespace {

using core::XmlEvent;
using core::XmlEventKind;

// The only elements whose text is gathered; text of any other element is dropped.
enum class CaptureKind { Name, Description, AnnotationTitle, AnnotationType };

// text grows over Text, CData and Reference events until the element ends; english is fixed from
// the start tag's attributes.
struct Capture {
  std::string text;
  CaptureKind kind;
  bool english;
};

std::optional<CaptureKind> capture_kind(std::string_view element) {
  if (element == "Name") return CaptureKind::Name;
  if (element == "Description") return CaptureKind::Description;
  if (element == "AnnotationTitle") return CaptureKind::AnnotationTitle;
  if (element == "AnnotationType") return CaptureKind::AnnotationType;
  return std::nullopt;
}

// Text without a language counts as English; a regional code such as en-GB does not.
bool is_english(std::string_view attributes) {
  core::XmlAttributeCursor cursor(attributes);
  while (const auto attribute = cursor.next()) {
    if (attribute->name == "lang") return attribute->value == "en";
  }
  return true;
}

// Stops reading attributes once both id and agencyID are seen, so a repeated attribute keeps its
// first value. Either one that is absent stays empty, and finish_dataflow drops a record left
// without an id.
DataflowRecord start_dataflow(std::string_view attributes) {
  DataflowRecord record;
  bool have_id = false;
  bool have_agency = false;
  core::XmlAttributeCursor cursor(attributes);
  while (!(have_id && have_agency)) {
    const auto attribute = cursor.next();
    if (!attribute) break;
    if (!have_id && attribute->name == "id") {
      record.id = attribute->value;
      have_id = true;
    } else if (!have_agency && attribute->name == "agencyID") {
      record.agency = attribute->value;
      have_agency = true;
    }
  }
  return record;
}

// The character of a numeric reference such as "#233" or "#xE9"; none for anything that is not a
// character one may write as text.
std::optional<char32_t> numeric_reference(std::string_view name) {
  // A '#' and at least one digit are required, so "#" and "#x" give none. For example, "#x41"
  // reads digits "41" in base 16: 4*16+1 = 65, the letter A. The check inside the loop stops at
  // the first digit that passes 0x10FFFF, so long digit strings cannot overflow the 32-bit value.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = hex ? core::hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;
  }
  const auto c = static_cast<char32_t>(value);
  // Surrogate halves cannot be written as UTF-8 on their own, and core::is_control characters are
  // refused along with them.
  if (core::is_control(c) || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

// The five predefined entities and numeric references decode; other entities would need the DTD,
// which is never read, so they leave one space.
void append_reference(std::string& out, std::string_view name) {
  if (name == "lt") {
    out.push_back('<');
  } else if (name == "gt") {
    out.push_back('>');
  } else if (name == "quot") {
    out.push_back('"');
  } else if (name == "apos") {
    out.push_back('\'');
  } else if (name == "amp") {
    out.push_back('&');
  } else if (const auto c = numeric_reference(name)) {
    core::append_utf8(out, *c);
  } else {
    // An undecodable reference still leaves a space, so the text on either side is not run
    // together.
    out.push_back(' ');
  }
}

// Exactly two ASCII digits within the inclusive range: "07" passes for month but "7" does not.
bool is_two_digits_in(std::string_view part, int low, int high) {
  if (part.size() != 2 || part[0] < '0' || part[0] > '9' || part[1] < '0' || part[1] > '9') return false;
  const int value = (part[0] - '0') * 10 + (part[1] - '0');
  return value >= low && value <= high;
}

bool is_four_digits(std::string_view part) {
  if (part.size() != 4) return false;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The first white-space separated word of `text`.
std::string_view first_word(std::string_view text) { return core::Words{text}.next().value_or(std::string_view{}); }

// A LAST_UPDATE annotation's title holds day/month/year, perhaps followed by a time of day.
std::optional<std::string> last_update_date(std::string_view title) {
  // A title "DD/MM/YYYY hh:mm" splits at its first two slashes; the year is the first word after
  // the second slash, so the time is dropped and the result reads YYYY-MM-DD. Fewer than two
  // slashes, or any part of the wrong width or range, gives none.
  const std::string_view text = core::trim_white_space(title);
  const auto first = text.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view day = text.substr(0, first);
  const std::string_view month = text.substr(first + 1, second - first - 1);
  const std::string_view year = first_word(text.substr(second + 1));
  if (!is_two_digits_in(day, 1, 31) || !is_two_digits_in(month, 1, 12) || !is_four_digits(year)) {
    return std::nullopt;
  }
  std::string date;
  date.reserve(10);
  date.append(year).append("-").append(month).append("-").append(day);
  return date;
}

// The reading state of one message.
class DataflowCollector {
 public:
  // A Dataflow start replaces any record still open. Captures open only inside a dataflow, and a
  // capture element starting before another ends replaces it, losing its text.
  void start(const XmlEvent& event) {
    if (event.name == "Dataflow") {
      current_ = start_dataflow(event.attributes);
      return;
    }
    if (!current_) return;
    if (const auto kind = capture_kind(event.name)) {
      capture_ = Capture{{}, *kind, is_english(event.attributes)};
    }
  }

  // Clearing the title at each Annotation end means a LAST_UPDATE type is read only against a
  // title from its own annotation, and only when the title element came before it.
  void end(const XmlEvent& event) {
    if (event.name == "Dataflow") {
      finish_dataflow();
    } else if (event.name == "Annotation") {
      annotation_title_.clear();
    } else if (capture_kind(event.name)) {
      finish_capture();
    }
  }

  // Null when no capture is open, so text outside the captured elements is never stored.
  std::string* capture_text() { return capture_ ? &capture_->text : nullptr; }

  std::vector<DataflowRecord> take_records() { return std::move(records_); }

 private:
  // A Dataflow end with no record open does nothing; a record without an id is dropped, and one
  // without a name takes its id.
  void finish_dataflow() {
    if (!current_) return;
    DataflowRecord record = std::move(*current_);
    current_.reset();
    if (record.id.empty()) return;
    if (record.name.empty()) record.name = record.id;
    records_.push_back(std::move(record));
  }

  void finish_capture() {
    // The capture is cleared even when no record is open, so its text never reaches a later
    // element.
    std::optional<Capture> capture = std::exchange(capture_, std::nullopt);
    if (!current_ || !capture) return;
    DataflowRecord& record = *current_;
    const std::string_view trimmed = core::trim_white_space(capture->text);
    switch (capture->kind) {
      case CaptureKind::Name:
        // The last English name wins; another language only fills a name still missing.
        if (!trimmed.empty() && (capture->english || record.name.empty())) record.name = trimmed;
        break;
      case CaptureKind::Description:
        // Any Description element, even an empty one, makes the description present, so
        // sdmx_dataflow_to_dataset leaves the dataset undescribed instead of using the id.
        if (!record.description) record.description.emplace();
        if (!trimmed.empty() && (capture->english || record.description->empty())) {
          *record.description = trimmed;
        }
        break;
      case CaptureKind::AnnotationTitle:
        // Kept untrimmed and in any language; last_update_date trims it.
        annotation_title_ = std::move(capture->text);
        break;
      case CaptureKind::AnnotationType:
        // Each LAST_UPDATE annotation overwrites the date, and one whose title does not parse
        // clears it.
        if (trimmed == "LAST_UPDATE") record.updated = last_update_date(annotation_title_);
        break;
    }
  }

  std::vector<DataflowRecord> records_;
  std::optional<DataflowRecord> current_;
  std::optional<Capture> capture_;
  std::string annotation_title_;
};

}  // namespace

// Any reader error fails the whole message, even after dataflows were read. A record still open at
// Eof is lost, and Eof with no finished record is a failure.
core::Result<std::vector<DataflowRecord>, std::string> read_dataflow_records(std::string_view body) {
  core::XmlReader reader(body);
  DataflowCollector collector;
  for (;;) {
    auto event = reader.next();
    if (!event) return core::fail("bad SDMX-ML: " + event.error().message);
    switch (event->kind) {
      case XmlEventKind::Start:
        collector.start(*event);
        break;
      case XmlEventKind::End:
        collector.end(*event);
        break;
      // CDATA is text that needed no escaping: a name written in it is still the name.
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        if (std::string* text = collector.capture_text()) text->append(event->text);
        break;
      case XmlEventKind::Reference:
        if (std::string* text = collector.capture_text()) append_reference(*text, event->name);
        break;
      case XmlEventKind::Eof: {
        std::vector<DataflowRecord> records = collector.take_records();
        if (records.empty()) return core::fail(std::string("no Dataflow elements"));
        return records;
      }
      // Self-closing elements are skipped, so a self-closed Dataflow gives no record and an empty
      // Name leaves the name unchanged.
      case XmlEventKind::Empty:
      case XmlEventKind::Comment:
      case XmlEventKind::Declaration:
      case XmlEventKind::ProcessingInstruction:
      case XmlEventKind::DocType:
        break;
    }
  }
}

std::optional<core::Dataset> sdmx_dataflow_to_dataset(const DataflowRecord& record, const SdmxConfig& config) {
  // A config without page_url links nothing, so every record is left out.
  if (config.page_url == nullptr) return std::nullopt;
  std::optional<std::string> url = config.page_url(record.agency, record.id);
  if (!url) return std::nullopt;
  core::Dataset dataset = core::new_dataset(record.name, *url);
  // A dataflow without any Description is described by its id; an empty one stays undescribed.
  dataset.description = core::clip_text(record.description ? *record.description : record.id, core::description_limit);
  // The publisher is always the config's agency, whatever agencyID the dataflow carries.
  dataset.publisher = std::string(config.agency);
  dataset.updated = record.updated;
  return core::finish_dataset(std::move(dataset));
}

core::Result<std::vector<core::Dataset>, core::FailureKind> read_sdmx_dataflows(std::string_view body,
                                                                                const SdmxConfig& config) {
  auto records = read_dataflow_records(body);
  // The reader's text becomes a Shape failure; records that page_url declines are only skipped, so
  // an empty catalogue is not a failure.
  if (!records) return core::fail(core::FailureKind::shape(std::move(records).error()));
  std::vector<core::Dataset> datasets;
  datasets.reserve(records->size());
  for (const DataflowRecord& record : *records) {
    if (auto dataset = sdmx_dataflow_to_dataset(record, config)) datasets.push_back(std::move(*dataset));
  }
  return datasets;
}

core::Result<std::vector<core::Dataset>, core::FailureKind> list_sdmx(const SdmxConfig& config,
                                                                      const core::SourceContext& context) {
  // The Accept header asks for SDMX-ML 2.1 structure; ask_page sends with the fetch layer's retry
  // and passes the body and config to read_sdmx_dataflows.
  auto request = core::with_header(catalog_request(context.agent, std::string(config.dataflows)), "Accept",
                                   "application/vnd.sdmx.structure+xml;version=2.1");
  return ask_page(std::move(request), read_sdmx_dataflows, config);
}

}  // namespace quorvane::sources
