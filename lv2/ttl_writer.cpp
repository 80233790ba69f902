// Writes the bundle's Turtle files from the plug-in table: manifest.ttl,
// which hosts read at start-up, and one file per plug-in with its ports.
//
//   norvane_lv2_ttl OUTPUT_DIRECTORY BINARY_FILE_NAME
#include "plugin_catalog.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace norvane::lv2 {

namespace {

// Goes at the top of each plug-in file, ahead of the statements that use it, because Turtle needs
// a prefix declared before a shortened name uses it. The manifest declares its own two. A new
// vocabulary in the writers below needs a line here too.
const char *prefixes = R"(@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .
@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix log:   <http://lv2plug.in/ns/ext/log#> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix patch: <http://lv2plug.in/ns/ext/patch#> .
@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .
@prefix work:  <http://lv2plug.in/ns/ext/worker#> .

)";

// What hosts show as the plug-ins' creator and licence.
constexpr const char *maintainer = "The norvane-wavelets developers";
constexpr const char *homepage = "http://norvane.org/";
// Names the same node twice in each plug-in file: as subject of the foaf:Person block and as
// object of doap:maintainer. The two have to match for the name and homepage to reach the plug-in.
constexpr const char *maintainer_uri = "http://norvane.org/#developers";
constexpr const char *license_uri = "http://opensource.org/licenses/isc";

// Escapes quotes and backslashes, so a"b comes out as "a\"b". Other characters, line breaks
// included, are copied as they are, and a short Turtle string cannot span lines, so texts must be
// single-line.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Uses the stream's default six significant digits, so 0.1f prints as 0.1 and 20 becomes 20.0. One
// million prints as 1e+06, which already has an exponent and gets no suffix. Expects finite
// values.
std::string number(float v) {
    std::ostringstream text;
    text << v;
    std::string s = text.str();
    // Turtle reads a bare integer as xsd:integer; hosts want decimals.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Writes one port as a blank node, leaving the separator after the bracket to write_plugin. Each
// line inside may end in a semicolon, since Turtle allows one before the closing bracket, so
// optional lines can come and go freely.
void write_port(std::ostream &out, const std::string &plugin_uri, const PortInfo &port, std::size_t index) {
    out << "\t\t[\n";
    switch (port.kind) {
    case PortKind::audio_in: out << "\t\t\ta lv2:InputPort , lv2:AudioPort ;\n"; break;
    case PortKind::audio_out: out << "\t\t\ta lv2:OutputPort , lv2:AudioPort ;\n"; break;
    case PortKind::control_in: out << "\t\t\ta lv2:InputPort , lv2:ControlPort ;\n"; break;
    case PortKind::latency_out:
        out << "\t\t\ta lv2:OutputPort , lv2:ControlPort ;\n\t\t\tlv2:designation lv2:latency ;\n";
        break;
    case PortKind::atom_in:
    case PortKind::atom_out:
        out << "\t\t\ta " << (port.kind == PortKind::atom_in ? "lv2:InputPort" : "lv2:OutputPort")
            << " , atom:AtomPort ;\n\t\t\tatom:bufferType atom:Sequence ;\n\t\t\tatom:supports patch:Message ;\n"
            << "\t\t\tlv2:designation lv2:control ;\n\t\t\trsz:minimumSize 8192 ;\n";
        break;
    }
    // The index is the port's position in the catalog's list, so reordering that list renumbers
    // the ports for hosts.
    out << "\t\t\tlv2:index " << index << " ;\n\t\t\tlv2:symbol " << quoted(port.symbol) << " ;\n\t\t\tlv2:name "
        << quoted(port.name) << " ;\n";
    if (!port.comment.empty()) out << "\t\t\trdfs:comment " << quoted(port.comment) << " ;\n";
    std::string properties;
    // Joins the values with commas: an integer port that is also an enumeration gives "lv2:integer
    // , lv2:enumeration". If nothing is added the whole line is dropped, as a predicate without an
    // object is not valid Turtle.
    auto property = [&properties](const char *p) { properties += (properties.empty() ? "" : " , ") + std::string(p); };
    if (port.kind == PortKind::latency_out) property("lv2:reportsLatency");
    if (port.integer) property("lv2:integer");
    if (port.toggled) property("lv2:toggled");
    if (port.enumeration) property("lv2:enumeration");
    if (port.side_chain) property("lv2:isSideChain");
    // Offline hosts without messages (lv2apply) leave these unconnected.
    if (port.kind == PortKind::atom_in || port.kind == PortKind::atom_out) property("lv2:connectionOptional");
    if (!properties.empty()) out << "\t\t\tlv2:portProperty " << properties << " ;\n";
    if (port.kind == PortKind::control_in || port.kind == PortKind::latency_out) {
        out << "\t\t\tlv2:default " << number(port.default_value) << " ;\n\t\t\tlv2:minimum " << number(port.minimum)
            << " ;\n\t\t\tlv2:maximum " << number(port.maximum) << " ;\n";
    }
    // Written unquoted as the tail of a prefixed name, so it must be a term of the units
    // vocabulary, not free text.
    if (!port.units.empty()) out << "\t\t\tunits:unit units:" << port.units << " ;\n";
    // This address must equal the subject write_groups builds from the same URI and group name, or
    // the port points to an undescribed group.
    if (!port.group.empty())
        out << "\t\t\tpg:group <" << plugin_uri << "#" << port.group << "> ;\n\t\t\tlv2:designation pg:"
            << port.channel << " ;\n";
    for (std::size_t i = 0; i < port.points.size(); ++i)
        out << "\t\t\tlv2:scalePoint [ rdfs:label " << quoted(port.points[i].label) << " ; rdf:value "
            << number(port.points[i].value) << " ] ;\n";
    out << "\t\t]";
}

// The stereo pairs' groups: hosts show and route the two ports as one.
void write_groups(std::ostream &out, const PluginInfo &info) {
    // Names already written, each between bars, so that a group "in" is not taken as done because
    // "|main_in|" contains it.
    std::string written;
    for (const PortInfo &port : info.ports) {
        if (port.group.empty() || written.find("|" + port.group + "|") != std::string::npos) continue;
        written += "|" + port.group + "|";
        // The first port of a group decides direction and label for the whole group, so its ports
        // must share one direction.
        const bool input = port.kind == PortKind::audio_in;
        out << "<" << info.uri() << "#" << port.group << ">\n\ta " << (input ? "pg:InputGroup" : "pg:OutputGroup")
            << " , pg:StereoGroup ;\n\tlv2:symbol " << quoted(port.group) << " ;\n\trdfs:label "
            << quoted(input ? "Input" : "Output") << " .\n\n";
    }
}

void write_plugin(std::ostream &out, const PluginInfo &info) {
    out << prefixes;
    if (info.kind == PluginKind::graph)
        out << "<" << uri_base << "graph#file>\n\ta lv2:Parameter ;\n\trdfs:label \"Graph file\" ;\n"
            << "\trdfs:comment \"A graph file of the module's units (JSON), as norvane render reads.\" ;\n"
            << "\trdfs:range atom:Path .\n\n";
    out << "<" << maintainer_uri << ">\n\ta foaf:Person ;\n\tfoaf:name " << quoted(maintainer)
        << " ;\n\tfoaf:homepage <" << homepage << "> .\n\n";
    write_groups(out, info);
    // Opens a single statement that runs on to the full stop after the last port; everything added
    // in between has to end in a semicolon.
    out << "<" << info.uri() << ">\n\ta lv2:Plugin , " << info.lv2_class << " , doap:Project ;\n\tdoap:name " << quoted(info.name)
        << " ;\n\tdoap:license <" << license_uri << "> ;\n\tdoap:maintainer <" << maintainer_uri
        << "> ;\n\trdfs:comment " << quoted(info.comment)
        << " ;\n\tlv2:minorVersion 1 ;\n\tlv2:microVersion 0 ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , work:schedule , log:log , state:mapPath , "
           "state:freePath ;\n"
        << "\tlv2:extensionData work:interface , state:interface ;\n";
    if (info.kind == PluginKind::graph) out << "\tpatch:writable <" << uri_base << "graph#file> ;\n";
    out << "\tlv2:port\n";
    // Commas between ports and a full stop after the last; that full stop also ends the plug-in's
    // statement, so the list needs at least one port.
    for (std::size_t p = 0; p < info.ports.size(); ++p) {
        write_port(out, info.uri(), info.ports[p], p);
        out << (p + 1 < info.ports.size() ? " ,\n" : " .\n");
    }
}

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    // Closing flushes the buffered text, so the check below also catches a write that fails only
    // at that point, such as on a full disk.
    file.close();
    if (!file) std::fprintf(stderr, "norvane_lv2_ttl: cannot write %s\n", path.c_str());
    return static_cast<bool>(file);
}

} // namespace

} // namespace norvane::lv2

int main(int argc, char **argv) {
    using namespace norvane::lv2;
    if (argc != 3) {
        std::fprintf(stderr, "usage: norvane_lv2_ttl OUTPUT_DIRECTORY BINARY_FILE_NAME\n");
        return 2;
    }
    const std::string directory = argv[1];
    std::ostringstream manifest;
    manifest << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    bool ok = true;
    for (const PluginInfo &info : plugin_catalog()) {
        // The binary and the .ttl name are relative references, resolved against the manifest's
        // own location, so all of them belong in the same directory.
        manifest << "<" << info.uri() << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << argv[2] << "> ;\n\trdfs:seeAlso <"
                 << info.slug << ".ttl> .\n\n";
        std::ostringstream text;
        write_plugin(text, info);
        // The call stands left of && so that it runs even after an earlier failure: each file is
        // attempted, and one failure still makes the exit status 1.
        ok = write_file(directory + "/" + info.slug + ".ttl", text.str()) && ok;
    }
    ok = write_file(directory + "/manifest.ttl", manifest.str()) && ok;
    return ok ? 0 : 1;
}
