-- Keeps the machine running: the script gives each emulated frame back to
-- glimcli and never ends, so --timeout decides how long the run lasts.
while true do coroutine.yield() end
