-- Opens a saved session, writes every control input of the instrument on
-- its one MIDI track ("index value" a line) to a file and saves the session
-- again, so the instrument's state goes through the host a second time.
--
-- Arguments: session-dir name parameters-out
local dir, name, params_out = arg[1], arg[2], arg[3]

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-common.lua")

assert (load_session (dir, name), "cannot load the session")

local ok = (function ()
	for route in Session:get_routes ():iter () do
		if not route:to_track ():isnil () and route:data_type ():to_string () == "midi" then
			local inst = instrument_of (route)
			if inst:isnil () then break end
			write_parameters (inst, params_out)
			return true
		end
	end
	print ("FAIL: the reloaded session has no MIDI track with the instrument")
	return false
end) ()

if ok then Session:save_state ("", false, false, false, false, false) end
collectgarbage ()
close_session ()
if not ok then os.exit (1) end
print ("reloaded " .. dir)
