mission = 
{
    ["coalition"] = 
    {
        ["blue"] = 
        {
            ["name"] = "blue",
            [1] = -281826.85714286,
            [2] = 0x1F,
        }, -- end of ["blue"]
    }, -- end of ["coalition"]
    ["text"] = "line\
next \195\169 \"q\"",
    ["long"] = [==[
]] x ]==],
    ["big"] = 1e300,
    ["tiny"] = 1e-999,
    ["flag"] = true,
    n = nil;
} -- end of mission
