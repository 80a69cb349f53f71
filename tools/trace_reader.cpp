/*
 * Reads recorded traces from a folder through babeltrace2 and returns their events in order of
 * time. Reader looks up the needed plugins once; read() then finds each trace folder and has
 * read_one() build a graph for it: a source that decodes the files, a muxer that orders the
 * streams, and a sink whose consume() callback converts messages into Event values. All traces
 * append to one Reading, which is sorted at the end. Pointers from "borrow" calls are not released
 * here, while plugins, graphs and messages hold references that must be put back.
 */
#include "trace_reader.h"

#include <babeltrace2/babeltrace.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "c_object.h"

namespace trace {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::ordered_json;

// Declared ahead because structures and fields call each other for nested values.
json field_value(const bt_field *field);

json structure_value(const bt_field *field)
{
    // Members keep the order in which the trace declares them, which is the order the printers
    // show.
    json object = json::object();
    const bt_field_class *type = bt_field_borrow_class_const(field);
    uint64_t count = bt_field_class_structure_get_member_count(type);
    for (uint64_t i = 0; i < count; ++i) {
        const bt_field_class_structure_member *member =
            bt_field_class_structure_borrow_member_by_index_const(type, i);
        object[bt_field_class_structure_member_get_name(member)] =
            field_value(bt_field_structure_borrow_member_field_by_index_const(field, i));
    }
    return object;
}

json field_value(const bt_field *field)
{
    // Reached for an option field that holds nothing; it becomes JSON null.
    if (field == nullptr)
        return nullptr;
    // bt_field_class_type_is() tests for a family of types, not an exact one, so a single ARRAY
    // test covers static and dynamic arrays, and STRUCTURE or VARIANT likewise their subtypes. A
    // plain switch over the type would miss these.
    bt_field_class_type type = bt_field_get_class_type(field);
    // Enumerations are integers too.
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_UNSIGNED_INTEGER))
        return bt_field_integer_unsigned_get_value(field);
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_SIGNED_INTEGER))
        return bt_field_integer_signed_get_value(field);
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_STRING))
        return bt_field_string_get_value(field);
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_BOOL))
        return static_cast<bool>(bt_field_bool_get_value(field));
    // The bits are given as one unsigned number, not as an array.
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_BIT_ARRAY))
        return bt_field_bit_array_get_value_as_integer(field);
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_SINGLE_PRECISION_REAL))
        return bt_field_real_single_precision_get_value(field);
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_DOUBLE_PRECISION_REAL))
        return bt_field_real_double_precision_get_value(field);
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_STRUCTURE))
        return structure_value(field);
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_ARRAY)) {
        json array = json::array();
        uint64_t length = bt_field_array_get_length(field);
        for (uint64_t i = 0; i < length; ++i)
            array.push_back(
                field_value(bt_field_array_borrow_element_field_by_index_const(field, i)));
        return array;
    }
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_OPTION))
        return field_value(bt_field_option_borrow_field_const(field));
    if (bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_VARIANT))
        return field_value(bt_field_variant_borrow_selected_option_field_const(field));
    // A type that none of the tests knows becomes null, so the rest of the event is still kept.
    return nullptr;
}

// Signed and unsigned JSON integers both count; a string, a real number or null gives nothing
// rather than an exception from get().
std::optional<int64_t> integer(const json &value)
{
    if (value.is_number_integer())
        return value.get<int64_t>();
    return std::nullopt;
}

// What the trace itself says of its process: with per-process buffers,
// LTTng names it in the trace's environment.
void from_environment(const bt_event *event, Event &out)
{
    const bt_trace *trace = bt_stream_borrow_trace_const(bt_event_borrow_stream_const(event));
    // Fills gaps only. What the event's own context said stands, so convert() must read the
    // context before it calls this.
    if (out.procname.empty()) {
        const bt_value *name =
            bt_trace_borrow_environment_entry_value_by_name_const(trace, "procname");
        if (name != nullptr && bt_value_get_type(name) == BT_VALUE_TYPE_STRING)
            out.procname = bt_value_string_get(name);
    }
    if (!out.vpid) {
        const bt_value *pid = bt_trace_borrow_environment_entry_value_by_name_const(trace, "vpid");
        if (pid != nullptr && bt_value_get_type(pid) == BT_VALUE_TYPE_SIGNED_INTEGER)
            out.vpid = bt_value_integer_signed_get(pid);
    }
}

void convert(const bt_message *message, Event &out)
{
    const bt_event *event = bt_message_event_borrow_event_const(message);
    const bt_clock_snapshot *clock = bt_message_event_borrow_default_clock_snapshot_const(message);
    // An event whose time cannot be had in nanoseconds from the clock's origin gets 0, and the
    // sort in read() places it accordingly.
    if (clock == nullptr || bt_clock_snapshot_get_ns_from_origin(clock, &out.time_ns) !=
                                BT_CLOCK_SNAPSHOT_GET_NS_FROM_ORIGIN_STATUS_OK)
        out.time_ns = 0;
    const bt_event_class *type = bt_event_borrow_class_const(event);
    const char *name = bt_event_class_get_name(type);
    out.name = name != nullptr ? name : "";
    bt_event_class_log_level level;
    // `level` is set only when the property is available; otherwise loglevel stays empty and is
    // printed as null in JSON.
    if (bt_event_class_get_log_level(type, &level) == BT_PROPERTY_AVAILABILITY_AVAILABLE)
        out.loglevel = static_cast<int>(level);
    if (const bt_field *context = bt_event_borrow_common_context_field_const(event)) {
        // The whole context is converted once and then searched by name, so it does not matter
        // where in it a field stands or whether it is there.
        json values = field_value(context);
        if (values.contains("procname") && values["procname"].is_string())
            out.procname = values["procname"].get<std::string>();
        if (values.contains("vpid"))
            out.vpid = integer(values["vpid"]);
        if (values.contains("vtid"))
            out.vtid = integer(values["vtid"]);
    }
    from_environment(event, out);
    const bt_field *payload = bt_event_borrow_payload_field_const(event);
    // An event without a payload gets an empty object, so the printers can go through its fields
    // without a special case.
    out.fields = payload != nullptr ? field_value(payload) : json::object();
}

// What the C callback gets through its void pointer. It does not own the Reading; both must exist
// while the graph runs, which read_one() ensures by keeping the state in a local variable.
struct SinkState {
    Reading *reading;
};

bt_graph_simple_sink_component_consume_func_status consume(bt_message_iterator *iterator,
                                                           void *data)
{
    auto *state = static_cast<SinkState *>(data);
    bt_message_array_const messages;
    uint64_t count = 0;
    // bt_graph_run() calls this again and again, and each call takes one batch. The iterator's
    // status is translated into the sink's: END lets the graph finish, AGAIN travels up to
    // read_one(), which waits and runs the graph once more.
    switch (bt_message_iterator_next(iterator, &messages, &count)) {
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_OK:
        break;
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_END:
        return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_END;
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_AGAIN:
        return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_AGAIN;
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_MEMORY_ERROR:
        return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_MEMORY_ERROR;
    default:
        return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_ERROR;
    }
    // A failure is only noted here and the loop goes on, because the remaining messages of the
    // batch still have to be released.
    auto status = BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_OK;
    for (uint64_t i = 0; i < count; ++i) {
        const bt_message *message = messages[i];
        // No exception may cross babeltrace2's C frames.
        try {
            // Other messages, such as the beginning or end of a stream or packet, add nothing to
            // the result.
            if (bt_message_get_type(message) == BT_MESSAGE_TYPE_EVENT) {
                Event event;
                convert(message, event);
                state->reading->events.push_back(std::move(event));
            } else if (bt_message_get_type(message) == BT_MESSAGE_TYPE_DISCARDED_EVENTS) {
                // The count is optional in a trace. When it is absent the total is left alone, so
                // `discarded` is a lower bound.
                uint64_t lost = 0;
                if (bt_message_discarded_events_get_count(message, &lost) ==
                    BT_PROPERTY_AVAILABILITY_AVAILABLE)
                    state->reading->discarded += lost;
            }
        } catch (const std::exception &) {
            status = BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_MEMORY_ERROR;
        }
        // The batch belongs to this function once the iterator returns it. Placed after the catch,
        // so that a message whose conversion threw is released as well.
        bt_message_put_ref(message);
    }
    return status;
}

// The plugin comes back with a reference that the caller owns; Reader's destructor gives it back.
const bt_plugin *find_plugin(const char *name)
{
    const bt_plugin *plugin = nullptr;
    // $BABELTRACE_PLUGIN_PATH and the system's folder, not the user's own.
    if (bt_plugin_find(name, BT_TRUE, BT_FALSE, BT_TRUE, BT_TRUE, BT_FALSE, &plugin) !=
        BT_PLUGIN_FIND_STATUS_OK) {
        // babeltrace2 keeps the error's causes on the thread until they are cleared or taken, and
        // later library calls expect none pending.
        bt_current_thread_clear_error();
        return nullptr;
    }
    return plugin;
}

// Folders that hold a trace, in a stable order.
std::vector<std::string> trace_folders(const std::string &root)
{
    std::vector<std::string> folders;
    std::error_code ec;
    // The error_code forms do not throw for a folder that is missing or cannot be read: the walk
    // ends and the folders found so far are returned. That is why increment() is used instead of
    // ++, which can throw.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "metadata" && it->is_regular_file(ec))
            folders.push_back(it->path().parent_path().string());
    }
    // Directory order is not specified. Sorting fixes the order of `unread` and of events from
    // different traces with equal times.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Whether a trace's metadata declares a stream class. A process that ended
// while it registered with the session daemon leaves a trace whose metadata
// stops before its channel's: it cannot have recorded an event, and the
// trace does not read back.
bool declares_a_stream(const std::string &trace)
{
    // A metadata file that cannot be opened reads as empty text and gives false, and read() then
    // passes the trace over without listing it as unread.
    std::ifstream metadata(fs::path(trace) / "metadata", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(metadata)), std::istreambuf_iterator<char>());
    return text.find("stream {") != std::string::npos;
}

} // namespace

// A missing plugin does not throw; it leaves a text in problem_, and read() returns an empty
// Reading while that is set.
Reader::Reader()
{
    ctf_ = find_plugin("ctf");
    utils_ = find_plugin("utils");
    // The null checks come first, so a component class is not looked up in a plugin that was not
    // found.
    if (ctf_ == nullptr || utils_ == nullptr ||
        bt_plugin_borrow_source_component_class_by_name_const(ctf_, "fs") == nullptr ||
        bt_plugin_borrow_filter_component_class_by_name_const(utils_, "muxer") == nullptr)
        problem_ = "babeltrace2's plugins ctf and utils (src.ctf.fs, flt.utils.muxer) are not "
                   "installed";
}

Reader::~Reader()
{
    // bt_plugin_put_ref() accepts null, so a plugin that was not found needs no test.
    bt_plugin_put_ref(ctf_);
    bt_plugin_put_ref(utils_);
}

Reading Reader::read(const std::string &folder) const
{
    Reading reading;
    if (!problem_.empty())
        return reading;
    // One trace that fails does not stop the others: its folder goes into `unread`, and events it
    // delivered before the failure stay in the result.
    for (const std::string &trace : trace_folders(folder)) {
        if (declares_a_stream(trace) && !read_one(trace, reading))
            reading.unread.push_back(trace);
    }
    // The traces of different processes interleave; within one, the muxer
    // has already put them in order, which a stable sort keeps for equal
    // times.
    std::stable_sort(reading.events.begin(), reading.events.end(),
                     [](const Event &a, const Event &b) { return a.time_ns < b.time_ns; });
    return reading;
}

// Each trace gets a graph of its own, so an error in one cannot spoil another. False means that
// the graph could not be built or did not run to its end; only a failed allocation of the objects
// set up first throws.
bool Reader::read_one(const std::string &trace, Reading &reading) const
{
    cli::CObject<bt_graph, bt_graph_put_ref> graph(bt_graph_create(0));
    cli::CObject<bt_value, bt_value_put_ref> params(bt_value_map_create());
    // Points to the array inside `params`, which owns it, so it is not released separately. The
    // source takes a list of folders; this one has a single entry.
    bt_value *inputs = nullptr;
    if (!graph || !params ||
        bt_value_map_insert_empty_array_entry(params.get(), "inputs", &inputs) !=
            BT_VALUE_MAP_INSERT_ENTRY_STATUS_OK ||
        bt_value_array_append_string_element(inputs, trace.c_str()) !=
            BT_VALUE_ARRAY_APPEND_ELEMENT_STATUS_OK)
        throw std::bad_alloc();

    // The sink stores this address, so the state must stay in place until the last bt_graph_run()
    // has returned.
    SinkState state{&reading};
    const bt_component_source *source = nullptr;
    const bt_component_filter *muxer = nullptr;
    const bt_component_sink *sink = nullptr;
    // The chain stops at the first failure, and `built` guards the port loops below, so a
    // component pointer is used only after it was set. The graph owns the components.
    bool built =
        bt_graph_add_source_component(
            graph.get(), bt_plugin_borrow_source_component_class_by_name_const(ctf_, "fs"),
            "source", params.get(), BT_LOGGING_LEVEL_NONE,
            &source) == BT_GRAPH_ADD_COMPONENT_STATUS_OK &&
        bt_graph_add_filter_component(
            graph.get(), bt_plugin_borrow_filter_component_class_by_name_const(utils_, "muxer"),
            "muxer", nullptr, BT_LOGGING_LEVEL_NONE, &muxer) == BT_GRAPH_ADD_COMPONENT_STATUS_OK &&
        bt_graph_add_simple_sink_component(graph.get(), "sink", nullptr, consume, nullptr, &state,
                                           &sink) == BT_GRAPH_ADD_COMPONENT_STATUS_OK;
    // The muxer gets a new input port with every one connected.
    for (uint64_t i = 0; built && i < bt_component_source_get_output_port_count(source); ++i)
        built = bt_graph_connect_ports(
                    graph.get(), bt_component_source_borrow_output_port_by_index_const(source, i),
                    bt_component_filter_borrow_input_port_by_index_const(muxer, i),
                    nullptr) == BT_GRAPH_CONNECT_PORTS_STATUS_OK;
    // The muxer's single output feeds the sink, so consume() sees one stream of messages already
    // in order of time, even when the trace has a stream for each CPU.
    built = built &&
            bt_graph_connect_ports(graph.get(),
                                   bt_component_filter_borrow_output_port_by_index_const(muxer, 0),
                                   bt_component_sink_borrow_input_port_by_index_const(sink, 0),
                                   nullptr) == BT_GRAPH_CONNECT_PORTS_STATUS_OK;
    if (!built) {
        // Cleared here because the next trace uses the library on this same thread.
        bt_current_thread_clear_error();
        return false;
    }
    for (;;) {
        // One call runs until all sinks have ended, an error occurs or a component asks to be
        // tried later.
        bt_graph_run_status status = bt_graph_run(graph.get());
        if (status == BT_GRAPH_RUN_STATUS_OK)
            return true;
        // AGAIN is the one status worth another try; any other one here ends this trace as unread.
        if (status != BT_GRAPH_RUN_STATUS_AGAIN) {
            bt_current_thread_clear_error();
            return false;
        }
        // A short pause, so that waiting for the component does not keep a processor busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace trace
