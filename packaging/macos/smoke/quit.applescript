-- Quits the app whose process id is the argument through its own Quit menu item, as a user would,
-- and returns the names of the application menu's items. It addresses the process by its id,
-- through System Events: a hosted runner lets osascript send Apple Events to System Events, while
-- a first event to any other application waits for a consent nobody can give. The click is an
-- accessibility action, which the runner grants.
on run argv
	set pid to (item 1 of argv) as integer
	tell application "System Events"
		set target to first process whose unix id is pid
		-- Menu bar item 1 is the Apple menu, item 2 the application menu.
		set appMenu to menu 1 of menu bar item 2 of menu bar 1 of target
		set itemNames to {}
		repeat with anItem in menu items of appMenu
			set itemName to name of anItem
			if itemName is missing value then set itemName to "-"
			set end of itemNames to itemName
		end repeat
		click (first menu item of appMenu whose name starts with "Quit")
	end tell
	set AppleScript's text item delimiters to ", "
	return itemNames as text
end run
