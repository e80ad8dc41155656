-- Drives Harlune inside Ardour's headless Lua session tool (ardour7-lua), in
-- two runs of the tool as a user would have them:
--   HRL_ARDOUR_PHASE=create  a new session with a MIDI track whose instrument
--                            is Harlune and an audio track that records
--                            Harlune's output; a few seconds of recording, a
--                            save;
--   HRL_ARDOUR_PHASE=reload  the saved session opened again: every parameter
--                            as it was saved, the recording still on its
--                            track, the restored instance rolls and brings
--                            back the finished job its state names.
-- Environment: HRL_ARDOUR_DIR (the session folder), HRL_ARDOUR_SECONDS (how
-- long to record), HRL_ARDOUR_RESTORE_CHECK (a command that reads the saved
-- session file: exit 0 when Harlune's state shows its job restored, 3 while
-- the restore is still running; the reload run saves again until it says so). Prints "ARDOUR_CHECK|..." lines; the create run ends with
-- "ARDOUR_CHECK|created", the reload with "ARDOUR_CHECK|PASS". The line
-- "ARDOUR_CHECK|recorded|<samples>|<file>|<file>" names the captured files
-- (in the session's interchange folder) for scripts/ardour-session.sh to
-- read.
--
-- The recording goes through Ardour's disk writer, not its export: the export
-- of Ardour 7 frees its graph twice now and then (a crash in Ardour, not in
-- the plug-in), and a recorded track also proves that Harlune's output
-- reaches another track of the session.

local dir = assert(os.getenv("HRL_ARDOUR_DIR"), "HRL_ARDOUR_DIR is not set")
local seconds = tonumber(os.getenv("HRL_ARDOUR_SECONDS") or "3")
local phase = os.getenv("HRL_ARDOUR_PHASE") or "create"
local name = "harlune_check"
local rate = 48000
local instrument_track = "Harlune"
local recorder_track = "Recorder"

local function step(text)
	print("ARDOUR_CHECK|" .. text)
	io.stdout:flush()
end

local function fail(text)
	print("ARDOUR_CHECK|FAIL|" .. text)
	io.stdout:flush()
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

-- The track's first plug-in, which must be Harlune.
local function harlune_of(track, context)
	local proc = track:nth_plugin(0)
	if proc:isnil() or proc:display_name() ~= "Harlune" then fail(context .. ": Harlune is not the track's instrument") end
	return proc
end

local function set_parameters(proc)
	local params = parameters(proc)
	for label, value in pairs(wanted) do
		local p = params[label]
		if p == nil then fail("parameter missing: " .. label) end
		if not ARDOUR.LuaAPI.set_processor_param(proc, p, value) then
			fail("parameter could not be set: " .. label)
		end
	end
end

local function check_parameters(proc)
	local params = parameters(proc)
	for label, value in pairs(wanted) do
		if params[label] == nil then fail("parameter missing after reload: " .. label) end
		local now = ARDOUR.LuaAPI.get_processor_param(proc, params[label], true)
		if math.abs(now - value) > 0.001 then
			fail("parameter " .. label .. " is " .. tostring(now) .. " after reload, saved " .. value)
		end
	end
end

-- A MIDI track with Harlune as its instrument. Strict I/O stays off: with it
-- on, Ardour 7 re-creates the new track's output ports while its process
-- thread still holds the old ones, and about one creation in three aborts
-- on "Port already exists".
local function add_harlune_track(s, info)
	local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
		ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, info, nil, nil, 1, instrument_track,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	if tracks:size() ~= 1 then fail("the MIDI track could not be created") end
	return tracks:front()
end

-- A stereo audio track whose inputs are the Harlune track's outputs, armed.
local function add_recorder(s, source)
	local tracks = s:new_audio_track(2, 2, nil, 1, recorder_track, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, false, false)
	if tracks:size() ~= 1 then fail("the recording track could not be created") end
	local recorder = tracks:front()
	local inputs, outputs = recorder:input(), source:output()
	if outputs:n_ports():n_audio() ~= 2 then fail("the Harlune track has " .. outputs:n_ports():n_audio() .. " audio outputs") end
	inputs:disconnect_all(nil)
	for i = 0, 1 do
		local from = outputs:audio(i):name()
		if inputs:audio(i):connect(from) ~= 0 or not inputs:audio(i):connected_to(from) then
			fail("the recording track could not be connected to " .. from)
		end
	end
	recorder:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
	return recorder
end

-- Waits (up to `limit` seconds) until `ready()` holds: the transport and the
-- butler move on their own threads.
local function wait_for(ready, limit)
	for _ = 1, limit * 20 do
		if ready() then return true end
		ARDOUR.LuaAPI.usleep(50000)
	end
	return ready()
end

-- Rolls until the transport has moved `time` seconds of session time, then
-- stops; returns the samples it moved. The dummy backend runs in real time
-- when the machine keeps up and slower when it is loaded, so the roll waits
-- for the samples rather than for a wall-clock time (at most `limit`
-- seconds).
local function roll(s, time, limit)
	local from = s:transport_sample()
	local target = math.floor(time * rate)
	s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
	wait_for(function() return s:transport_sample() - from >= target end, limit)
	local rolled = s:transport_sample() - from
	s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	if not wait_for(function() return not s:transport_rolling() end, 10) then fail("the transport did not stop") end
	if rolled < target then fail("the transport rolled " .. rolled .. " samples in " .. limit .. " s, not " .. target) end
	return rolled
end

-- The first region on the recording track, or nil.
local function recorded_region(recorder)
	for r in recorder:playlist():region_list():iter() do return r:to_audioregion() end
	return nil
end

local function create()
	local s = create_session(dir, name, rate)
	if not s then fail("the session could not be created") end

	local info = harlune_info()
	if not info then fail("Ardour's VST3 scan did not find Harlune") end
	step("found|" .. info.name .. "|" .. info.creator .. "|" .. info.category)

	local track = add_harlune_track(s, info)
	local proc = harlune_of(track, "new track")
	set_parameters(proc)
	step("track|MIDI track with Harlune, " .. proc:to_insert():plugin(0):parameter_count() .. " parameters")

	local recorder = add_recorder(s, track)
	s:maybe_enable_record(false)
	local rolled = roll(s, seconds, 60)
	step("rolled|" .. rolled .. " samples")
	s:disable_record(false, false)

	local region
	wait_for(function()
		region = recorded_region(recorder)
		return region ~= nil
	end, 20)
	if region == nil then fail("nothing was recorded from Harlune's output") end
	if region:n_channels() ~= 2 then fail("the recording has " .. region:n_channels() .. " channels") end
	step("recorded|" .. region:length():samples() .. "|" .. region:source(0):name() .. "|" .. region:source(1):name())

	if s:save_state("", false, false, false, false, false) ~= 0 then fail("the session could not be saved") end
	step("saved")
	close_session()
	step("created")
end

local function reload()
	local s = load_session(dir, name)
	if not s then fail("the saved session could not be loaded") end
	local track = s:route_by_name(instrument_track)
	if track:isnil() then fail("the reloaded session has no Harlune track") end
	local proc = harlune_of(track, "reloaded track")
	check_parameters(proc)
	step("reloaded|parameters as saved")

	local recorder = s:route_by_name(recorder_track)
	if recorder:isnil() or recorded_region(recorder:to_track()) == nil then
		fail("the reloaded session lost the recording")
	end

	-- Roll the reloaded session briefly: the restored instance must process.
	local rolled = roll(s, 1, 60)
	step("rolled again|" .. rolled .. " samples")

	-- Harlune restores a saved job in the background. Its state, saved again,
	-- shows what the processor holds once the restore is applied; the
	-- checker tells a restored state (exit 0) from one still being restored
	-- (exit 3).
	local restore_check = os.getenv("HRL_ARDOUR_RESTORE_CHECK")
	if restore_check then
		-- Each try saves and runs the checker, so the bound is wall-clock
		-- time rather than a count of tries.
		local deadline, outcome, saves = os.time() + 30, 3, 0
		while outcome == 3 and os.time() <= deadline do
			if s:save_state("", false, false, false, false, false) ~= 0 then fail("the session could not be saved again") end
			saves = saves + 1
			local _, _, code = os.execute(restore_check)
			outcome = code
			if outcome == 3 then ARDOUR.LuaAPI.usleep(100000) end
		end
		if outcome ~= 0 then fail("Harlune did not restore its saved job (checker exit " .. tostring(outcome) .. ")") end
		step("restore shown|after " .. saves .. " save(s)")
	end
	close_session()
	step("PASS")
end

local phases = { create = create, reload = reload }
AudioEngine:set_backend("None (Dummy)", "", "")
if AudioEngine:current_backend_name() ~= "Dummy" then fail("the dummy audio backend is missing") end
if not phases[phase] then fail("unknown phase " .. phase) end
phases[phase]()
