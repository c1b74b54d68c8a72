// Writes the LV2 bundle's plug-in descriptions (dsp.ttl) at build time from
// the project's own facts, as the plug-in's code holds them: the parameters'
// names, ranges and defaults, and the port list. Nothing here repeats them.
// Usage: lunavire-lv2-turtle OUT URI MONO_URI MINOR MICRO DESCRIPTION

#include "lv2/Lv2Ports.h"
#include "parameters/ParameterRanges.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
using namespace lunavire;
using lunavire::lv2::Control;
using lunavire::lv2::PortLayout;

// Formats a float with up to nine significant digits and always a decimal point, then drops
// trailing zeros but keeps one after the point, so Turtle reads a decimal: 0.5f gives 0.5 and 100
// gives 100.0.
std::string number (float value)
{
    std::ostringstream out;
    out.precision (9);
    out << std::showpoint << value;
    auto text = out.str();
    while (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.')
        text.pop_back();
    return text;
}

// Builds one lv2:Plugin description: the input and output port groups, the plug-in's metadata,
// then its ports in a fixed order (audio inputs, audio outputs, amount, bypass, enabled, latency,
// free-wheeling), each index taken from layout.
std::string plugin (const std::string& uri, const std::string& name, const PortLayout& layout, const std::string& project,
                    const std::string& ui, const std::string& minor, const std::string& micro, const std::string& description)
{
    // Decided by channel count alone: two channels make a StereoGroup, any other count a
    // MonoGroup.
    const bool stereo = layout.numChannels == 2;
    const std::string group = stereo ? "StereoGroup" : "MonoGroup";
    std::ostringstream t;
    t << "\n<" << uri << ":in>\n    a pg:" << group << " , pg:InputGroup ;\n    lv2:symbol \"in\" ;\n    rdfs:label \"Input\" .\n"
      << "\n<" << uri << ":out>\n    a pg:" << group << " , pg:OutputGroup ;\n    lv2:symbol \"out\" ;\n    rdfs:label \"Output\" ;\n"
      << "    pg:source <" << uri << ":in> .\n"
      << "\n<" << uri << ">\n    a lv2:Plugin , lv2:SpectralPlugin ;\n    lv2:project <" << project << "> ;\n"
      << "    doap:name \"" << name << "\" ;\n    rdfs:comment \"" << description << "\" ;\n"
      << "    doap:license <https://spdx.org/licenses/AGPL-3.0-or-later> ;\n"
      << "    lv2:minorVersion " << minor << " ;\n    lv2:microVersion " << micro << " ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , bufsz:boundedBlockLength , opts:options ;\n"
      << "    opts:supportedOption bufsz:maxBlockLength ;\n    lv2:extensionData state:interface ;\n"
      << "    ui:ui <" << ui << "> ;\n"
      << "    pg:mainInput <" << uri << ":in> ;\n    pg:mainOutput <" << uri << ":out> ;\n    lv2:port ";

    // Channel 0 is left in stereo but center in mono; pg:right is reached only through a second
    // channel.
    const char* roles[] = { stereo ? "pg:left" : "pg:center", "pg:right" };
    bool first = true;
    // Writes the first port straight after lv2:port and each later one with a leading comma, so
    // all ports form one object list.
    const auto port = [&] (const std::string& body)
    {
        t << (first ? "[\n" : " , [\n") << body << "    ]";
        first = false;
    };
    for (const auto* direction : { "in", "out" })
        for (int c = 0; c < layout.numChannels; ++c)
        {
            const bool input = std::string (direction) == "in";
            std::ostringstream p;
            // Symbols and names count channels from 1, as in audio_in_1 and Audio Input 1, while
            // lv2:index comes from the layout.
            p << "        a " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " , lv2:AudioPort ;\n"
              << "        lv2:index " << (input ? layout.audioIn (c) : layout.audioOut (c)) << " ;\n"
              << "        lv2:symbol \"audio_" << direction << "_" << c + 1 << "\" ;\n"
              << "        lv2:name \"Audio " << (input ? "Input" : "Output") << " " << c + 1 << "\" ;\n"
              << "        pg:group <" << uri << ":" << direction << "> ;\n"
              << "        lv2:designation " << roles[c] << "\n";
            port (p.str());
        }

    const auto amount = ParameterRanges::amount();
    // Boolean control ports share this shape, 0 to 1 and toggled; only free-wheeling also gets
    // pprop:notOnGUI, and extra carries any designation line.
    const auto toggle = [&] (Control control, const char* symbol, const char* label, bool defaultOn, const char* extra)
    {
        std::ostringstream p;
        p << "        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index " << layout.index (control) << " ;\n"
          << "        lv2:symbol \"" << symbol << "\" ;\n        lv2:name \"" << label << "\" ;\n" << extra
          << "        lv2:default " << (defaultOn ? 1 : 0) << " ;\n        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n"
          << "        lv2:portProperty lv2:toggled" << (control == Control::freeWheeling ? " , pprop:notOnGUI" : "") << "\n";
        port (p.str());
    };
    {
        std::ostringstream p;
        // Symbol, name, default and range come straight from the parameter definitions; units:pc
        // is used only when the label is exactly "%".
        p << "        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index " << layout.index (Control::amount) << " ;\n"
          << "        lv2:symbol \"" << ParameterIDs::amount << "\" ;\n        lv2:name \"" << ParameterRanges::amountName << "\" ;\n"
          << "        lv2:default " << number (ParameterRanges::amountDefault) << " ;\n"
          << "        lv2:minimum " << number (amount.start) << " ;\n        lv2:maximum " << number (amount.end) << " ;\n"
          << "        units:unit " << (std::string (ParameterRanges::amountLabel) == "%" ? "units:pc" : "units:unit") << "\n";
        port (p.str());
    }
    toggle (Control::bypass, ParameterIDs::bypass, ParameterRanges::bypassName, ParameterRanges::bypassDefault, "");
    toggle (Control::enabled, "enabled", "Enabled", true, "        lv2:designation lv2:enabled ;\n");
    // The only output control port; lv2:reportsLatency marks it as the one that carries the
    // latency, in frames.
    port ("        a lv2:OutputPort , lv2:ControlPort ;\n        lv2:index " + std::to_string (layout.index (Control::latency))
          + " ;\n        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n        lv2:designation lv2:latency ;\n"
            "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n        units:unit units:frame\n");
    toggle (Control::freeWheeling, "freeWheeling", "Free Wheeling", false, "        lv2:designation lv2:freeWheeling ;\n");
    // Closes the lv2:port object list and the plug-in's statement.
    t << " .\n";
    return t.str();
}
} // namespace

int main (int argc, char** argv)
{
    // Needs exactly six arguments; any other count prints the usage and exits with status 2.
    if (argc != 7)
    {
        std::fprintf (stderr, "usage: %s OUT URI MONO_URI MINOR MICRO DESCRIPTION\n", argv[0]);
        return 2;
    }
    const std::string uri = argv[2], monoUri = argv[3], minor = argv[4], micro = argv[5], description = argv[6];
    // Both the project and UI URIs derive from the stereo URI, and both plug-ins refer to them.
    const auto project = uri + ":project", ui = uri + ":UI";

    std::ostringstream t;
    for (const auto* prefix : { "bufsz: <http://lv2plug.in/ns/ext/buf-size#>", "doap:  <http://usefulinc.com/ns/doap#>",
                                "foaf:  <http://xmlns.com/foaf/0.1/>", "lv2:   <http://lv2plug.in/ns/lv2core#>",
                                "opts:  <http://lv2plug.in/ns/ext/options#>", "pg:    <http://lv2plug.in/ns/ext/port-groups#>",
                                "pprop: <http://lv2plug.in/ns/ext/port-props#>", "rdfs:  <http://www.w3.org/2000/01/rdf-schema#>",
                                "state: <http://lv2plug.in/ns/ext/state#>", "ui:    <http://lv2plug.in/ns/extensions/ui#>",
                                "units: <http://lv2plug.in/ns/extensions/units#>", "urid:  <http://lv2plug.in/ns/ext/urid#>" })
        t << "@prefix " << prefix << " .\n";
    t << "\n<" << project << ">\n    a doap:Project ;\n    doap:name \"Lunavire\" ;\n"
      << "    doap:maintainer [ a foaf:Organization ; foaf:name \"Quorel\" ] .\n";
    // Stereo and mono share project, UI, version and description; only URI, name and channel count
    // differ.
    t << plugin (uri, "Lunavire", { 2 }, project, ui, minor, micro, description);
    t << plugin (monoUri, "Lunavire Mono", { 1 }, project, ui, minor, micro, description);

    // Binary mode keeps the \n line endings exactly as written.
    std::ofstream out (argv[1], std::ios::binary);
    out << t.str();
    out.close();
    // close() flushes, so checking the stream afterwards also catches a failed final write.
    if (! out)
    {
        std::fprintf (stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
