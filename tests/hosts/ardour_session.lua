-- Drives Harlune inside Ardour's headless Lua session tool (ardour7-lua), in
-- two runs of the tool as a user would have them:
--   HRL_ARDOUR_PHASE=create  a new session with a MIDI track whose instrument
--                            is Harlune, a few seconds of rolling, an export
--                            of those seconds, a save;
--   HRL_ARDOUR_PHASE=reload  the saved session opened again: every parameter
--                            as it was saved, and the restored instance rolls.
-- Environment: HRL_ARDOUR_DIR (the session folder), HRL_ARDOUR_SECONDS (how
-- long to roll). Prints "ARDOUR_CHECK|..." lines; the reload ends with
-- "ARDOUR_CHECK|PASS".

local dir = assert(os.getenv("HRL_ARDOUR_DIR"), "HRL_ARDOUR_DIR is not set")
local seconds = tonumber(os.getenv("HRL_ARDOUR_SECONDS") or "3")
local phase = os.getenv("HRL_ARDOUR_PHASE") or "create"
local name = "harlune_check"
local rate = 48000

local function step(text)
	print("ARDOUR_CHECK|" .. text)
	io.stdout:flush()
end

local function fail(text)
	print("ARDOUR_CHECK|FAIL|" .. text)
	os.exit(1)
end

-- The values the session saves, every one away from its default. Ardour
-- handles a VST3 parameter as its normalised value (0..1); the gains span
-- -24..+12 dB.
local function gain(db) return (db + 24) / 36 end
local wanted = {
	["Monitor Gain"] = gain(-6.5),
	["Vocal Preview Gain"] = gain(3.0),
	["Instrumental Preview Gain"] = gain(-12.0),
	["Vocal Mute"] = 1,
	["Instrumental Solo"] = 1,
}

local function harlune_info()
	for p in ARDOUR.LuaAPI.list_plugins():iter() do
		if p.type == ARDOUR.PluginType.VST3 and p.name == "Harlune" then return p end
	end
	return nil
end

-- name -> parameter index, for Harlune's own parameters
local function parameters(proc)
	local plug = proc:to_insert():plugin(0)
	local found = {}
	for i = 0, plug:parameter_count() - 1 do
		if plug:parameter_is_input(i) and plug:parameter_is_control(i) then
			found[plug:parameter_label(i)] = i
		end
	end
	return found, plug
end

AudioEngine:set_backend("None (Dummy)", "", "")
if AudioEngine:current_backend_name() ~= "Dummy" then fail("the dummy audio backend is missing") end

if phase == "create" then
	local s = create_session(dir, name, rate)
	if not s then fail("the session could not be created") end

	local info = harlune_info()
	if not info then fail("Ardour's VST3 scan did not find Harlune") end
	step("found|" .. info.name .. "|" .. info.creator .. "|" .. info.category)

	local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
		ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Harlune",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	if tracks:size() ~= 1 then fail("the MIDI track could not be created") end
	local track = tracks:front()
	local proc = track:nth_plugin(0)
	if proc:isnil() or proc:display_name() ~= "Harlune" then fail("Harlune is not the track's instrument") end

	local params, plug = parameters(proc)
	for label, value in pairs(wanted) do
		local p = params[label]
		if p == nil then fail("parameter missing: " .. label) end
		if not ARDOUR.LuaAPI.set_processor_param(proc, p, value) then
			fail("parameter could not be set: " .. label)
		end
	end
	step("track|MIDI track with Harlune, " .. plug:parameter_count() .. " parameters")

	-- Roll in real time through the dummy backend.
	s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
	local rolled = s:transport_sample()
	s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(200000)
	if rolled < rate * seconds / 2 then fail("the transport did not roll (" .. rolled .. " samples)") end
	step("rolled|" .. rolled .. " samples")

	-- Export the rolled seconds as WAV at the session rate.
	local export = s:simple_export()
	export:set_name("harlune_export")
	export:set_folder(dir .. "/export")
	export:set_range(0, math.floor(rate * seconds))
	if not export:set_preset("75969a1c-3133-4694-864b-a1fa50e43348") then fail("the WAV export preset is missing") end
	if not export:run_export() then fail("the export failed") end
	step("exported|" .. dir .. "/export")

	if s:save_state("", false, false, false, false, false) ~= 0 then fail("the session could not be saved") end
	step("saved")
	-- Ardour 7 frees the export's port channels twice, about one time in
	-- five, when the export object or the session holding it is destroyed
	-- (also on a session without any plug-in). So this run ends here without
	-- tearing the session down; the reload run closes its session, with
	-- Harlune in it, as usual.
	step("created")
	os.exit(0)
else
	local s = load_session(dir, name)
	if not s then fail("the saved session could not be loaded") end
	local track = s:route_by_name("Harlune")
	if track:isnil() then fail("the reloaded session has no Harlune track") end
	local proc = track:nth_plugin(0)
	if proc:isnil() or proc:display_name() ~= "Harlune" then fail("the reloaded track lost Harlune") end

	local params = parameters(proc)
	for label, value in pairs(wanted) do
		local now = ARDOUR.LuaAPI.get_processor_param(proc, params[label], true)
		if math.abs(now - value) > 0.001 then
			fail("parameter " .. label .. " is " .. tostring(now) .. " after reload, saved " .. value)
		end
	end
	step("reloaded|parameters as saved")

	-- Roll the reloaded session briefly: the restored instance must process.
	local from = s:transport_sample()
	s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(1000000)
	local rolled = s:transport_sample() - from
	s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep(200000)
	if rolled < rate / 2 then fail("the reloaded session did not roll (" .. rolled .. " samples)") end
	step("rolled again|" .. rolled .. " samples")
	close_session()
	step("PASS")
end
