-- One phase of scripts/ardour-check.sh, run by ardour7-lua in a fresh process
-- each time, so that a host crash loses only that phase.
--   ardour7-lua session.lua PHASE SESSION-DIR FORMAT [VARIANT OUT.wav]
-- PHASE: setup | render | save | reload; FORMAT: VST3 | LV2;
-- VARIANT (render): dry | processed | param-bypass | host-bypass | automated;
-- (save): host-bypassed saves the plug-in bypassed by Ardour's own switch.
-- Results are printed as "@@key=value" lines for the shell to pick up.

local phase, dir, format, variant, out = arg[1], arg[2], arg[3], arg[4], arg[5]
local NAME = "lunavire-check"
local RATE = 48000
local LENGTH = 4 * RATE
local AMOUNT = 0.37
local LV2_URI = "urn:quorel:lunavire"
local EXPORT_PRESET = "0e6b9a3c-8d2f-4c51-b7a4-5f3e2d1c0b99"
local NOGROUP = PBD.GroupControlDisposition.NoGroup

local function say (k, v)
	print ("@@" .. k .. "=" .. tostring (v))
	io.stdout:flush ()
end

local function fail (msg)
	say ("error", msg)
	error (msg)
end

local function fmt (v)
	if v == nil then return "nil" end
	return string.format ("%.4g", v)
end

local function plugin_type ()
	if format == "VST3" then return ARDOUR.PluginType.VST3 end
	if format == "LV2" then return ARDOUR.PluginType.LV2 end
	fail ("unknown format " .. tostring (format))
end

local function find_plugin_info ()
	local want = plugin_type ()
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == want and (p.unique_id == LV2_URI or (format == "VST3" and p.name == "Lunavire")) then
			return p
		end
	end
	return nil
end

local function start_engine ()
	local be = AudioEngine:set_backend ("None (Dummy)", "", "")
	if not be or be:isnil () then fail ("Ardour's dummy audio backend is not available") end
end

local function open ()
	start_engine ()
	if phase == "setup" then
		if not create_session (dir, NAME, RATE) then fail ("cannot create session in " .. dir) end
	else
		if not load_session (dir, NAME) then fail ("cannot load session " .. dir) end
	end
end

local function track ()
	local r = Session:route_by_name ("Signal")
	if r:isnil () or r:to_track ():isnil () then fail ("track 'Signal' missing from session") end
	return r:to_track ()
end

-- Finds amount/bypass by name so that both the VST3 parameters ("Amount")
-- and the LV2 control ports ("Amount", symbol "amount") are matched.
local function controls (proc)
	local a = proc:to_automatable ()
	local found = {}
	for prm in a:all_automatable_params ():iter () do
		local c = a:automation_control (prm, false)
		if not c:isnil () then
			local label = c:desc ().label or ""
			local n = (c:name () .. " " .. label):lower ()
			for _, key in ipairs ({ "amount", "bypass", "enabled" }) do
				if not found[key] and (n:match (key .. "$") or label:lower () == key) then
					found[key] = { ctrl = c, name = c:name (), label = label, kind = prm:type () }
				end
			end
		end
	end
	return found
end

local function report_controls (prefix, proc)
	local cs = controls (proc)
	for _, key in ipairs ({ "amount", "bypass", "enabled" }) do
		local e = cs[key]
		if e then
			local d = e.ctrl:desc ()
			say (prefix .. key, string.format ("%s (name '%s', range %s..%s)", fmt (e.ctrl:get_value ()), e.name, fmt (d.lower), fmt (d.upper)))
		end
	end
	return cs
end

local function insert_plugin (t)
	local info = find_plugin_info ()
	if not info then fail ("Lunavire " .. format .. " not known to Ardour") end
	local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, plugin_type (), "")
	if proc:isnil () then fail ("Ardour could not instantiate Lunavire " .. format) end
	if t:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("could not add Lunavire to the track") end
	return proc
end

local function set_amount (proc)
	local cs = controls (proc)
	if not cs.amount then fail ("no 'amount' control exposed by Lunavire " .. format) end
	local d = cs.amount.ctrl:desc ()
	cs.amount.ctrl:set_value (d.lower + AMOUNT * (d.upper - d.lower), NOGROUP)
	return cs
end

-- An amount lane the export plays back: lower for the first second, a ramp
-- to upper over the next two, upper for the last.
local function automate_amount (ac)
	local d = ac:desc ()
	local al = ac:alist ()
	for _, p in ipairs ({ { 0, d.lower }, { 1, d.lower }, { 3, d.upper }, { 4, d.upper } }) do
		al:add (Temporal.timepos_t (p[1] * RATE), p[2], false, true)
	end
	ac:set_automation_state (ARDOUR.AutoState.Play)
	say ("automation", string.format ("%d points, state %s", al:size (), tostring (ac:automation_state ())))
end

-- Lets the process thread hand queued parameter changes to the plug-in.
local function settle ()
	ARDOUR.LuaAPI.usleep (200000)
end

local function export (path)
	local folder, base = path:match ("^(.*)/([^/]+)%.wav$")
	if not folder then fail ("export path must end in .wav: " .. path) end
	local se = Session:simple_export ()
	se:set_name (base)
	se:set_folder (folder)
	se:set_range (0, LENGTH)
	if not se:set_preset (EXPORT_PRESET) then fail ("export preset not found (private config not in place?)") end
	if not se:check_outputs () then fail ("no master outputs to export") end
	if not se:run_export () then fail ("Ardour's export returned failure") end
	local f = io.open (path, "rb")
	if not f then fail ("export finished but " .. path .. " is missing") end
	f:close ()
	say ("exported", path)
end

local function latency (proc)
	say ("latency", proc:signal_latency ())
end

open ()

if phase == "setup" then
	local info = find_plugin_info ()
	if not info then
		say ("found", "no")
	else
		say ("found", string.format ("yes: '%s' by %s, category %s, id %s", info.name, info.creator, info.category, info.unique_id))
	end
	local t = Session:new_audio_track (2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	-- Inactive while the generator sits on it, so the generator's first
	-- sample is the bounce's first sample and every run gets the same signal.
	t:set_active (false, nil)
	local gen = ARDOUR.LuaAPI.new_luaproc (Session, "Lunavire Check Signal")
	if gen:isnil () then fail ("test-signal generator script not found") end
	t:add_processor_by_index (gen, 0, nil, true)
	local reg = t:bounce_range (0, LENGTH, ARDOUR.InterThreadInfo (), gen, true, "signal")
	if reg:isnil () then fail ("bouncing the test signal failed") end
	t:remove_processor (gen, nil, true)
	t:playlist ():add_region (reg, Temporal.timepos_t (0), 1, false, 0, 0, false)
	t:set_active (true, nil)
	say ("region", reg:length ():samples ())
	if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("saving the session failed") end

elseif phase == "render" then
	local t = track ()
	if variant ~= "dry" then
		local proc = insert_plugin (t)
		local cs = set_amount (proc)
		if variant == "param-bypass" then
			if not cs.bypass then fail ("no 'bypass' control exposed by Lunavire " .. format) end
			cs.bypass.ctrl:set_value (cs.bypass.ctrl:desc ().upper, NOGROUP)
		elseif variant == "host-bypass" then
			proc:to_insert ():enable (false)
		elseif variant == "automated" then
			automate_amount (cs.amount.ctrl)
		end
		settle ()
		latency (proc)
		say ("host-enabled", proc:to_insert ():enabled ())
		say ("active", proc:active ())
		report_controls ("value-", proc)
	end
	export (out)
	if variant == "automated" then
		report_controls ("after-", t:nth_plugin (0))
	end

elseif phase == "save" then
	local t = track ()
	-- Reuses an insert left by a crashed earlier attempt.
	local proc = t:nth_plugin (0)
	if proc:isnil () then proc = insert_plugin (t) end
	set_amount (proc)
	if variant == "host-bypassed" then proc:to_insert ():enable (false) end
	settle ()
	report_controls ("saved-", proc)
	if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("saving the session failed") end

elseif phase == "reload" then
	local t = track ()
	local proc = t:nth_plugin (0)
	if proc:isnil () then fail ("Lunavire missing from the reloaded session") end
	say ("reloaded-name", proc:name ())
	latency (proc)
	settle ()
	report_controls ("reloaded-", proc)
	export (out)

else
	fail ("unknown phase " .. tostring (phase))
end

close_session ()
say ("done", phase)
