# The whole tree builds without a warning; a new one fails the build.
add_compile_options(-Wall -Wextra -Werror)
