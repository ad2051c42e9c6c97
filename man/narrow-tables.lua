-- pandoc gives a table of a man page 70 columns whatever its width; with the
-- page's indent and the gap between columns that is wider than an 80-column
-- terminal. The columns keep their shares of 60 columns instead.
function Table(t)
  for _, spec in ipairs(t.colspecs) do
    if type(spec[2]) == 'number' then
      spec[2] = spec[2] * 60 / 70
    end
  end
  return t
end
