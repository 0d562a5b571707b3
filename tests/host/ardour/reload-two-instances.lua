-- Opens the session of create-two-instances.lua, writes every control input
-- of the instrument on "Rise A" and on "Rise B" to PREFIX-A.txt and
-- PREFIX-B.txt, and saves the session again, so that each instance's state
-- goes through the host a second time.
--
-- Arguments: session-dir name parameters-prefix
local dir, name, prefix = arg[1], arg[2], arg[3]

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-common.lua")

assert (load_session (dir, name), "cannot load the session")

local ok = (function ()
	for _, which in ipairs ({ "A", "B" }) do
		local inst = instrument_of_track ("Rise " .. which)
		if not inst then
			print ("FAIL: the reloaded session has no instrument on Rise " .. which)
			return false
		end
		write_parameters (inst, prefix .. "-" .. which .. ".txt")
	end
	return true
end) ()

if ok then Session:save_state ("", false, false, false, false, false) end
collectgarbage ()
close_session ()
if not ok then os.exit (1) end
print ("reloaded " .. dir)
