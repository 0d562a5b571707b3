-- Opens a session and removes the instrument of each named MIDI track, in
-- the order given, each instance ended before the next is removed (with one
-- host context for every instance, the order in which instances end must
-- not matter); prints "removed" and closes the session without saving.
--
-- Arguments: session-dir name track-name ...
local dir, name = arg[1], arg[2]

dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-common.lua")

assert (load_session (dir, name), "cannot load the session")

local ok = (function ()
	for i = 3, #arg do
		local removed = false
		for route in Session:get_routes ():iter () do
			if route:name () == arg[i] then
				local inst = instrument_of (route)
				if inst:isnil () then break end
				removed = route:remove_processor (inst, nil, true) == 0
				break
			end
		end
		collectgarbage ()
		if not removed then
			print ("FAIL: cannot remove the instrument of " .. arg[i])
			return false
		end
		print ("removed the instrument of " .. arg[i])
	end
	return true
end) ()

collectgarbage ()
close_session ()
if not ok then os.exit (1) end
print ("removed")
