-- Ends the app whose process id is the first argument as a user would: "quit" chooses its own
-- Quit menu item, "close" clicks its window's close button. Returns what it did (for "quit", the
-- names of the application menu's items). It addresses the process by its id, through System
-- Events: a hosted runner lets osascript send Apple Events to System Events, while a first event
-- to any other application waits for a consent nobody can give. The clicks are accessibility
-- actions, which the runner grants.
on run argv
	set pid to (item 1 of argv) as integer
	set how to item 2 of argv
	tell application "System Events"
		set target to first process whose unix id is pid
		-- Whether the app came to the front by itself at launch, for the log.
		set cameForward to frontmost of target
		-- Started from a shell, the app need not be frontmost: since macOS 14 an app's own
		-- activation is a request the active app may decline. System Events brings it forward,
		-- so that the menu bar and the window clicked are its own.
		set frontmost of target to true
		delay 1
		if how is "close" then
			set theWindow to window 1 of target
			set windowName to name of theWindow
			click (first button of theWindow whose subrole is "AXCloseButton")
			return "frontmost at launch: " & cameForward & "; closed the window " & windowName
		end if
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
	return "frontmost at launch: " & cameForward & "; chose Quit in the application menu: " & (itemNames as text)
end run
