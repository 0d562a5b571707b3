-- Makes a session with one MIDI track: the note player, then the instrument.
-- Sets the given parameters, marks the session range, saves and writes every
-- input parameter of the instrument ("index value" a line) to a file.
-- preset=NAME chooses the plug-in's preset of that name as the host's preset
-- menu does, and waits (at most 10 s) for the values the host reads to
-- change; it prints "preset NAME: N values changed". steps=PATH writes each
-- parameter's number of steps there (write_steps). roll=SECONDS rolls the
-- transport for that long (roll_transport), so the note player's events
-- reach the plug-in as in playback; the values are read after it, then the
-- session is saved with the transport still rolling, as a user saves while
-- listening.
--
-- Arguments: session-dir name rate plugin-id plugin-type note-player-name
--            range-end-sample parameters-out
--            [index=value | preset=NAME | steps=PATH | roll=SECONDS ...]
local dir, name, rate, plugin_id, plugin_type, player_name, range_end, params_out =
	arg[1], arg[2], tonumber (arg[3]), arg[4], arg[5], arg[6], tonumber (arg[7]), arg[8]

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-common.lua")

assert (create_session (dir, name, rate), "cannot create the session")

local ok = (function ()
	local info = ARDOUR.LuaAPI.new_plugin_info (plugin_id, ARDOUR.PluginType[plugin_type])
	if info:isnil () then
		print ("FAIL: the host does not know the plug-in " .. plugin_id)
		return false
	end
	local track, inst = add_instrument_track (info, player_name, "Instrument")
	if not track then
		print ("FAIL: " .. inst)
		return false
	end

	for i = 9, #arg do
		local preset = arg[i]:match ("^preset=(.+)$")
		if preset then
			if not choose_preset (inst, preset) then return false end
			goto next
		end
		local roll = arg[i]:match ("^roll=(.+)$")
		if roll then
			if not roll_transport (tonumber (roll)) then
				print ("FAIL: the transport did not roll for " .. roll .. " s")
				return false
			end
			print (string.format ("rolled to %.3f s", Session:transport_sample () / Session:nominal_sample_rate ()))
			goto next
		end
		local steps = arg[i]:match ("^steps=(.+)$")
		if steps then
			write_steps (inst, steps)
			goto next
		end
		local index, value = arg[i]:match ("^(%d+)=(.+)$")
		if not ARDOUR.LuaAPI.set_processor_param (inst, tonumber (index), tonumber (value)) then
			print ("FAIL: cannot set parameter " .. arg[i])
			return false
		end
		::next::
	end
	write_parameters (inst, params_out)

	-- A range marker over the render; the setup script turns it into the
	-- session range, which no Lua call sets.
	Session:locations ():add_range (Temporal.timepos_t (0), Temporal.timepos_t (range_end))
	return true
end) ()

if ok then Session:save_state ("", false, false, false, false, false) end
collectgarbage ()
close_session ()
if not ok then os.exit (1) end
print ("created " .. dir)
