-- Helpers shared by the host-test session scripts.

-- The track's instrument (first plug-in insert that is not a Lua script).
function instrument_of (route)
	local i = 0
	while true do
		local proc = route:nth_plugin (i)
		if proc:isnil () then return proc end
		local insert = proc:to_insert ()
		if insert:type () ~= ARDOUR.PluginType.Lua then return proc end
		i = i + 1
	end
end

-- Writes "index value" for every control input of the processor's plug-in
-- (indexes count control inputs only, as set_processor_param takes them).
function write_parameters (proc, path)
	local values, n = read_parameters (proc)
	local f = assert (io.open (path, "w"))
	for i = 0, n - 1 do
		f:write (string.format ("%d %.9g\n", i, values[i]))
	end
	f:close ()
	return n
end

-- Writes "index steps" for every control input of the processor's plug-in
-- (indexes as write_parameters counts them): the number of steps of a
-- stepped or switched parameter, 0 for a continuous one. With it a value the
-- plug-in keeps (0..1) converts to the plain value the host shows and saves.
function write_steps (proc, path)
	local plugin = proc:to_insert ():plugin (0)
	local f = assert (io.open (path, "w"))
	local n = 0
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) then
			local _, t = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
			local d = t[2]
			local steps = (d.toggled or d.integer_step) and math.floor (d.upper - d.lower + 0.5) or 0
			f:write (string.format ("%d %d\n", n, steps))
			n = n + 1
		end
	end
	f:close ()
end

-- Connects the track's audio outputs to the master bus's inputs, one to one.
-- The host makes these connections in a thread of its own, which under load
-- may not have run yet when the session is saved (its renders are silent).
-- Returns false when a port is missing or refuses the connection.
function connect_to_master (track)
	local out = track:output ()
	local master = Session:master_out ():input ()
	local count = out:n_ports ():n_audio ()
	if count == 0 or master:n_ports ():n_audio () < count then return false end
	for c = 0, count - 1 do
		local port, target = out:audio (c), master:audio (c):name ()
		if not port:connected_to (target) then port:connect (target) end
		if not port:connected_to (target) then return false end
	end
	return true
end

-- Adds a MIDI track called name with the instrument plug-in info, and the
-- note player (a Lua DSP script of that name) before the instrument, its
-- outputs connected to the master bus.
-- Returns the track and its instrument, or nil and what went wrong.
function add_instrument_track (info, player_name, name)
	local tracks = Session:new_midi_track (
		ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		true, info, nil, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
		true, false)
	if tracks:size () ~= 1 then return nil, "no MIDI track with the instrument" end
	local track = tracks:front ()
	local inst = instrument_of (track)
	if inst:isnil () then return nil, "the track has no instrument" end
	local player = ARDOUR.LuaAPI.new_luaproc (Session, player_name)
	if player:isnil () then return nil, "the note player did not compile" end
	track:add_processor_by_index (player, 0, nil, true)
	if not connect_to_master (track) then return nil, "the track's outputs do not connect to the master bus" end
	return track, inst
end

-- The instrument of the MIDI track called name (nil when there is none).
function instrument_of_track (name)
	for route in Session:get_routes ():iter () do
		if route:name () == name and not route:to_track ():isnil () and route:data_type ():to_string () == "midi" then
			local inst = instrument_of (route)
			if not inst:isnil () then return inst end
		end
	end
	return nil
end

-- The values of the processor's control inputs, by input index.
function read_parameters (proc)
	local plugin = proc:to_insert ():plugin (0)
	local values = {}
	local n = 0
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) then
			values[n] = ARDOUR.LuaAPI.get_processor_param (proc, n)
			n = n + 1
		end
	end
	return values, n
end

-- Chooses the plug-in's preset called name as the host's preset menu does,
-- then waits, at most 10 s, for the values the host reads to change (the
-- plug-in reports them in a later process cycle, all in one) and to read the
-- same twice. Prints how many changed; false when the host does not know the
-- preset or cannot load it.
function choose_preset (proc, name)
	local plugin = proc:to_insert ():plugin (0)
	local record = plugin:preset_by_label (name)
	if not record or record.uri == "" then
		print ("FAIL: the host lists no preset " .. name)
		return false
	end
	local before, n = read_parameters (proc)
	if not plugin:load_preset (record) then
		print ("FAIL: the host cannot load the preset " .. name)
		return false
	end
	local function differences (a, b)
		local count = 0
		for i = 0, n - 1 do
			if a[i] ~= b[i] then count = count + 1 end
		end
		return count
	end
	local last = before
	local changed = 0
	for _ = 1, 200 do
		ARDOUR.LuaAPI.usleep (50000)
		local now = read_parameters (proc)
		changed = differences (now, before)
		if changed > 0 and differences (now, last) == 0 then break end
		last = now
	end
	print (string.format ("preset %s: %d values changed", name, changed))
	return true
end
-- Rolls the transport from where it stands for the given seconds of the
-- session's time (the engine runs in real time), while the note player sends
-- its events, and leaves it rolling; a plug-in then hears its MIDI as in
-- playback, with no export and no other call of the host's. False when the
-- transport does not start within 10 s or does not get that far in twice
-- the time.
function roll_transport (seconds)
	local rate = Session:nominal_sample_rate ()
	local start = Session:transport_sample ()
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local waited = 0
	while not Session:transport_rolling () do
		if waited >= 10 then return false end
		ARDOUR.LuaAPI.usleep (20000)
		waited = waited + 0.02
	end
	waited = 0
	while Session:transport_sample () - start < seconds * rate do
		if waited >= 2 * seconds + 5 then return false end
		ARDOUR.LuaAPI.usleep (20000)
		waited = waited + 0.02
	end
	return true
end
