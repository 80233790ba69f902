-- Makes an Ardour session, headless (ardour7-lua, the dummy audio
-- backend): one mono track whose first processor is Ardour's own sine
-- generator, then the plug-in `uri` with control `index` (counting the
-- control inputs from 0) set to `value`.
--
--   ardour7-lua make_session.lua DIRECTORY URI INDEX VALUE
local dir, uri, index, value = arg[1], arg[2], tonumber(arg[3]), tonumber(arg[4])
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = create_session(dir, "bounce", 48000)
assert(s, "no session at " .. dir)
local track = s:new_audio_track(1, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local sine = ARDOUR.LuaAPI.new_luaproc(s, "SinGen")
assert(not sine:isnil(), "no SinGen")
track:add_processor_by_index(sine, 0, nil, true)
local plugin = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "no plug-in " .. uri)
track:add_processor_by_index(plugin, 1, nil, true)
assert(ARDOUR.LuaAPI.set_processor_param(plugin, index, value), "no control " .. index)
s:save_state("", false, false, false, false, false)
close_session()
