-- Makes a session with two MIDI tracks, "Rise A" and "Rise B", each with the
-- note player and its own instance of the instrument (Ardour hands both
-- instances, and every other plug-in, one and the same host context). Sets
-- each instance's own parameters, marks the session range, saves and writes
-- every input parameter of each instance ("index value" a line) to
-- PREFIX-A.txt and PREFIX-B.txt.
--
-- Arguments: session-dir name rate plugin-id plugin-type note-player-name
--            range-end parameters-prefix [A:index=value | B:index=value ...]
local dir, name, rate, plugin_id, plugin_type, player_name, range_end, prefix =
	arg[1], arg[2], tonumber (arg[3]), arg[4], arg[5], arg[6], tonumber (arg[7]), arg[8]

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-common.lua")

assert (create_session (dir, name, rate), "cannot create the session")

local ok = (function ()
	local info = ARDOUR.LuaAPI.new_plugin_info (plugin_id, ARDOUR.PluginType[plugin_type])
	if info:isnil () then
		print ("FAIL: the host does not know the plug-in " .. plugin_id)
		return false
	end
	local instruments = {}
	for _, which in ipairs ({ "A", "B" }) do
		local track, inst = add_instrument_track (info, player_name, "Rise " .. which)
		if not track then
			print ("FAIL: track " .. which .. ": " .. inst)
			return false
		end
		instruments[which] = inst
	end

	for i = 9, #arg do
		local which, index, value = arg[i]:match ("^([AB]):(%d+)=(.+)$")
		if not which or not ARDOUR.LuaAPI.set_processor_param (instruments[which], tonumber (index), tonumber (value)) then
			print ("FAIL: cannot set parameter " .. arg[i])
			return false
		end
	end
	for which, inst in pairs (instruments) do
		write_parameters (inst, prefix .. "-" .. which .. ".txt")
	end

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
