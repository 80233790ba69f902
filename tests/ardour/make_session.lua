-- Makes an Ardour session, headless (ardour7-lua, the dummy audio backend
-- with white noise on its capture ports), with a master bus of three
-- channels and three mono tracks, each alone on one of them:
--   1 "Disk": an audio region recorded from the capture port, so Ardour
--     itself writes the source file, the playlist and the region, and the
--     track plays from disk as a user's track does;
--   2 "Sine": Ardour's own sine generator as its first processor, a signal
--     that does not come from disk;
--   3 "Reference": the same region, and no plug-in: what Ardour's export
--     gives of a track from disk by itself.
-- Then, for each case, one snapshot with the plug-in on "Disk" and "Sine"
-- (after the generator) and its controls set; the snapshots share the
-- session's one recording.
--
--   ardour7-lua make_session.lua DIRECTORY SECONDS CASE...
--   CASE: "SNAPSHOT URI INDEX=VALUE ...", INDEX counting the plug-in's
--   control inputs from 0
local dir, seconds = arg[1], tonumber(arg[2])
-- Every connection made here by hand: Ardour's automatic connections come
-- from a thread of their own, and one that lands after ours (a loaded
-- machine) would put a track on two channels of the master bus.
ARDOUR.config():set_input_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_device_name("Uniform White Noise")
assert(AudioEngine:start(false) == 0, "the dummy backend did not start")
local s = create_session(dir, "bounce", 48000)
assert(s, "no session at " .. dir)
local order = ARDOUR.PresentationInfo.max_order
local function new_track(name)
    return s:new_audio_track(1, 1, nil, 1, name, order, ARDOUR.TrackMode.Normal, true):front():to_track()
end
local nogroup = PBD.GroupControlDisposition.NoGroup

local disk = new_track("Disk")
assert(disk:input():connect(disk:input():nth(0), "system:capture_1", nil) == 0, "cannot connect the capture port")
disk:rec_enable_control():set_value(1, nogroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6))
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
-- The butler writes the take and makes its region once the transport has
-- stopped.
local region
for _ = 1, 100 do
    ARDOUR.LuaAPI.usleep(100000)
    if not s:transport_rolling() then
        for r in disk:playlist():region_list():iter() do region = r:to_audioregion() end
        if region then break end
    end
end
assert(region and not region:isnil(), "no region recorded")
disk:rec_enable_control():set_value(0, nogroup)
s:disable_record(false, false)
-- No fades: the region plays its source file sample for sample.
region:set_fade_in_active(false)
region:set_fade_out_active(false)

local sine_track = new_track("Sine")
local sine = ARDOUR.LuaAPI.new_luaproc(s, "SinGen")
assert(not sine:isnil(), "no SinGen")
sine_track:add_processor_by_index(sine, 0, nil, true)

local reference = new_track("Reference")
reference:playlist():add_region(ARDOUR.RegionFactory.clone_region(region, true, false), Temporal.timepos_t(0), 1, false)

local master = s:master_out()
master:input():add_port("", nil, ARDOUR.DataType("audio"))
-- Channel for channel, no panning between them.
master:panner_shell():set_bypassed(true)
for channel, track in ipairs({disk, sine_track, reference}) do
    -- Nothing from the capture ports reaches the mix once the recording is
    -- made; each track plays from disk, whatever the transport does.
    track:input():disconnect_all(nil)
    track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, nogroup)
    track:output():disconnect_all(nil)
    assert(track:output():connect(track:output():nth(0), master:input():nth(channel - 1):name(), nil) == 0,
           "cannot connect " .. track:name() .. " to the master bus")
end

for c = 3, #arg do
    local words = {}
    for word in arg[c]:gmatch("%S+") do words[#words + 1] = word end
    local snapshot, uri = words[1], words[2]
    local plugins = {}
    for _, entry in ipairs({{disk, 0}, {sine_track, 1}}) do
        local plugin = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
        assert(not plugin:isnil(), "no plug-in " .. uri)
        entry[1]:add_processor_by_index(plugin, entry[2], nil, true)
        for w = 3, #words do
            local index, value = words[w]:match("^(%d+)=(.+)$")
            assert(ARDOUR.LuaAPI.set_processor_param(plugin, tonumber(index), tonumber(value)),
                   "no control " .. words[w])
        end
        plugins[#plugins + 1] = {entry[1], plugin}
    end
    s:save_state(snapshot, false, false, false, false, false)
    for _, entry in ipairs(plugins) do entry[1]:remove_processor(entry[2], nil, true) end
end
close_session()
