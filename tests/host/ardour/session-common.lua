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
	local plugin = proc:to_insert ():plugin (0)
	local f = assert (io.open (path, "w"))
	local n = 0
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) then
			local value = ARDOUR.LuaAPI.get_processor_param (proc, n)
			f:write (string.format ("%d %.9g\n", n, value))
			n = n + 1
		end
	end
	f:close ()
	return n
end
